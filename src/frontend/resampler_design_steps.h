// SPDX-License-Identifier: Apache-2.0
// The designed filter's definition, constant-evaluable: design_lowpass fills
// its block with it at run time, and the preset design table
// (resampler_preset_design.cpp) is built from it by the compiler, with the
// same bits.
#pragma once

#include <cstdint>

#include "platform/trigonometry_steps.h"

namespace design_detail {

// pi and 2*pi rounded to single precision: the designed filters are defined
// with these, so the double values of the single constants are used.
inline constexpr double PI_SINGLE = 3.1415927410125732;
inline constexpr double TWO_PI_SINGLE = 6.2831854820251465;
// Hamming window constants as single-precision values widened to double.
inline constexpr double HAMMING_A = static_cast<double>(0.54f);
inline constexpr double HAMMING_B = static_cast<double>(0.46f);

}  // namespace design_detail

// Hamming-windowed sinc low-pass with cutoff pi/max(L, M) and gain L/M into
// h[0 ... length - 1], with the leading zeros and length that
// design_lowpass_size gives for L and M.
constexpr void design_lowpass_fill(uint32_t up, uint32_t down, uint32_t zeros, uint32_t length,
                                   float* h) {
    using namespace design_detail;
    const uint32_t k = up > down ? up : down;
    const uint32_t t = 20 * k + 1;
    const uint32_t half = (t - 1) / 2;
    // Each constant is rounded to single where the filter's definition says
    // so; the products and the trigonometry stay in double.
    const auto cutoff = static_cast<float>(PI_SINGLE / static_cast<double>(k));
    const auto centre = static_cast<float>(static_cast<double>(t - 1) * 0.5);
    const auto window_step = static_cast<float>(TWO_PI_SINGLE / static_cast<double>(t - 1));
    const auto gain = static_cast<float>(static_cast<double>(up) / static_cast<double>(down));

    for (uint32_t i = 0; i < zeros; ++i) {
        h[i] = 0.0f;
    }
    for (uint32_t j = 0; j < half; ++j) {
        const auto theta = static_cast<float>(
            (static_cast<double>(j) - static_cast<double>(centre)) * static_cast<double>(cutoff));
        const double window =
            HAMMING_A -
            HAMMING_B * trig_cos_steps(static_cast<double>(j) * static_cast<double>(window_step));
        const double th = static_cast<double>(theta);
        const auto v =
            static_cast<float>((trig_sin_steps(th) / th) * static_cast<double>(gain) * window);
        h[zeros + j] = v;
        h[zeros + t - 1 - j] = v;
    }
    h[zeros + half] = gain;  // sinc and window are 1 at the centre
    for (uint32_t i = zeros + t; i < length; ++i) {
        h[i] = 0.0f;
    }
}
