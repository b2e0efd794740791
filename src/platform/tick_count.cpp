// SPDX-License-Identifier: Apache-2.0
#include "platform/tick_count.h"

#if defined(_WIN32)
#include <windows.h>

// Reads a system millisecond counter, GetTickCount on Windows and the monotonic clock elsewhere.
uint32_t tick_count_ms() {
    return static_cast<uint32_t>(GetTickCount());
}

#else
#include <ctime>

uint32_t tick_count_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so a 32-bit tv_sec cannot overflow.
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);  // truncation to 32 bits is the intended wrap
}
#endif
