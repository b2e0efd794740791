// SPDX-License-Identifier: Apache-2.0
// The designed filter for 48000 Hz input at the default analysis rate of
// 11025 Hz (L = 147, M = 640): the commonest design, built by the compiler
// from the filter's definition (resampler_design_steps.h) so that creating a
// converter for it neither computes its 6400 sines and cosines nor holds its
// own copy, nor its branches widened to double for the wide kernels. Other
// designs are computed at creation as before.
#pragma once

#include <cstdint>

#include "frontend/resampler_design.h"

inline constexpr uint32_t PRESET_DESIGN_UP = 147;
inline constexpr uint32_t PRESET_DESIGN_DOWN = 640;

// The design's leading zeros and length, as design_lowpass_size gives them.
inline constexpr uint64_t preset_design_size(bool zeros) {
    uint64_t leading = 0;
    uint64_t length = 0;
    design_lowpass_size(PRESET_DESIGN_UP, PRESET_DESIGN_DOWN, &leading, &length);
    return zeros ? leading : length;
}
inline constexpr uint32_t PRESET_DESIGN_TAP_COUNT =
    static_cast<uint32_t>(preset_design_size(false));

// Taps of one branch: the design's length is a multiple of L.
inline constexpr uint32_t PRESET_DESIGN_TAPS_PER_PHASE = PRESET_DESIGN_TAP_COUNT / PRESET_DESIGN_UP;
static_assert(PRESET_DESIGN_TAPS_PER_PHASE * PRESET_DESIGN_UP == PRESET_DESIGN_TAP_COUNT);

// The PRESET_DESIGN_TAP_COUNT coefficients, shared and read-only: the bits
// design_lowpass gives for the same factors.
const float* preset_design_taps();

// The same coefficients as the wide kernels read them, shared and read-only:
// branch p widened to double and reversed, entry p*N + (N-1-j) = h[p + j*L]
// (N = PRESET_DESIGN_TAPS_PER_PHASE).
const double* preset_design_reversed_rows();
