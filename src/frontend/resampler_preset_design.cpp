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

}  // namespace

const float* preset_design_taps() {
    return PRESET_DESIGN.data();
}
