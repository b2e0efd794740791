// SPDX-License-Identifier: Apache-2.0
// Millisecond tick count for the timing figures of the result document.
#pragma once

#include <cstdint>

// A monotonic millisecond count truncated to 32 bits; it wraps about every
// 49.7 days, so take every difference of two readings in uint32_t arithmetic.
uint32_t tick_count_ms();

// Milliseconds from `start` to `end`, correct across one wrap of the counter.
inline uint32_t tick_elapsed_ms(uint32_t start, uint32_t end) {
    return end - start;
}
