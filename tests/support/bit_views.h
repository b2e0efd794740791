// SPDX-License-Identifier: Apache-2.0
// Floating-point values as their bits, for tests that demand the same bits
// rather than nearly the same value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

inline uint32_t bits_of(float value) {
    return std::bit_cast<uint32_t>(value);
}

inline uint64_t bits_of(double value) {
    return std::bit_cast<uint64_t>(value);
}

inline std::vector<uint32_t> bits_of(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        bits[i] = bits_of(values[i]);
    }
    return bits;
}
