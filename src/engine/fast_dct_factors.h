// SPDX-License-Identifier: Apache-2.0
// The butterfly factors of the fast DCT (engine/fast_dct.h), and the table for
// the default frame length as constant data, built while compiling: a
// transform of that size neither computes nor allocates its table, and every
// thread reads the same immutable bytes.
#pragma once

#include <cstdint>

#include "platform/trigonometry_steps.h"

// The size, as a power of two, whose table is constant data: the default
// LOG2_FRAME_SAMPLES.
inline constexpr uint32_t FAST_DCT_PRESET_LOG2_SIZE = 15;
inline constexpr uint32_t FAST_DCT_PRESET_SIZE = uint32_t{1} << FAST_DCT_PRESET_LOG2_SIZE;

// The angle unit is formed from this decimal rather than the library's pi so
// that every table entry comes from the same, documented rounding steps.
inline constexpr double FAST_DCT_TABLE_PI = 3.14159265358979;

// Entry s + j (s a power of two below N = 2^log2_size, j < s) of the table
// for N values, which serves blocks of 2s values: 1 / (2 cos(t pi / 2N)) for
// the integer t = (N / 2s)(4j + 1), which stays below 2N <= 2^24 and so is
// exact wherever it is formed.
constexpr float fast_dct_level_factor(uint32_t level, uint32_t j, uint32_t log2_size) {
    const uint32_t size = uint32_t{1} << log2_size;
    const uint64_t numerator = uint64_t{size / (2 * level)} * (4 * uint64_t{j} + 1);
    const double unit = FAST_DCT_TABLE_PI / (2.0 * static_cast<double>(size));
    return static_cast<float>(1.0 / (2.0 * trig_cos_steps(static_cast<double>(numerator) * unit)));
}

// Entry `index` (1 ... N - 1) of that table.
constexpr float fast_dct_factor(uint32_t index, uint32_t log2_size) {
    uint32_t level = 1;
    while (2 * level <= index) {
        level *= 2;
    }
    return fast_dct_level_factor(level, index - level, log2_size);
}

// The N = FAST_DCT_PRESET_SIZE factors (entry 0 is 0) and the same values
// widened to double, for the loops that multiply in double lanes.
const float* fast_dct_preset_factors();
const double* fast_dct_preset_wide_factors();
