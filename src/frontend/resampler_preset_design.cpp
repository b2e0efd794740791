// SPDX-License-Identifier: Apache-2.0
#include "frontend/resampler_preset_design.h"

#include <array>

#include "frontend/resampler_design_steps.h"

namespace {

// Builds the filter once as a compile-time constant array and hands out a pointer to it, so
// callers share storage that lasts for the whole program and must not free it.
constexpr std::array<float, PRESET_DESIGN_TAP_COUNT> preset_design() {
    std::array<float, PRESET_DESIGN_TAP_COUNT> h{};
    design_lowpass_fill(PRESET_DESIGN_UP, PRESET_DESIGN_DOWN,
                        static_cast<uint32_t>(preset_design_size(true)), PRESET_DESIGN_TAP_COUNT,
                        h.data());
    return h;
}

constexpr std::array<float, PRESET_DESIGN_TAP_COUNT> PRESET_DESIGN = preset_design();

constexpr std::array<double, PRESET_DESIGN_TAP_COUNT> preset_reversed_rows() {
    constexpr uint32_t up = PRESET_DESIGN_UP;
    constexpr uint32_t n = PRESET_DESIGN_TAPS_PER_PHASE;
    std::array<double, PRESET_DESIGN_TAP_COUNT> rows{};
    for (uint32_t p = 0; p < up; ++p) {
        for (uint32_t j = 0; j < n; ++j) {
            rows[p * n + (n - 1 - j)] = static_cast<double>(PRESET_DESIGN[p + j * up]);
        }
    }
    return rows;
}

// Read-only data of the library, as the coefficients are: every 48000 Hz
// converter of every thread reads these bytes instead of holding a copy.
constexpr std::array<double, PRESET_DESIGN_TAP_COUNT> PRESET_REVERSED_ROWS = preset_reversed_rows();

}  // namespace

const float* preset_design_taps() {
    return PRESET_DESIGN.data();
}

const double* preset_design_reversed_rows() {
    return PRESET_REVERSED_ROWS.data();
}
