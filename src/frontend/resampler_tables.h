// SPDX-License-Identifier: Apache-2.0
// The two fixed low-pass tables of the sample-rate converter, for the two
// most common reduced ratios 1/4 (44100 Hz to 11025 Hz) and 1/2 (22050 Hz to
// 11025 Hz). They are shared, read-only constants.
#pragma once

#include <cstdint>

inline constexpr uint32_t DECIM4_TAP_COUNT = 84;
inline constexpr uint32_t DECIM2_TAP_COUNT = 42;

// Kaiser-windowed sinc low-pass filters, beta = 5, over 20K + 1 points with
// gain 1/K (K = 4 and K = 2):
//
//   h_K(m) = single( (1/K) * S(m) * I0(5 * sqrt(1 - (m / 10K)^2)) / I0(5) ),
//   S(0) = 1,  S(m) = sin(m*pi/K) / (m*pi/K),   m = -10K .. 10K,
//
// evaluated in double precision (pi as a double) and rounded once to single;
// I0 is the zeroth-order modified Bessel function of the first kind.
//   DECIM4_TAPS: entries 0..2 are 0.0; entry 3 + j holds h_4(j - 40), j = 0..80.
//   DECIM2_TAPS: entry 0 is 0.0;       entry 1 + j holds h_2(j - 20), j = 0..40.
// Where m is a non-zero multiple of K the double sine leaves tiny non-zero
// values instead of exact zeros; they belong to the tables. The leading zeros
// put the centre tap of output k on input sample k*M after the reset's zero
// pre-fill, so these two ratios add no delay. The values are written as IEEE
// single-precision bit patterns so that no decimal reading can change them.
extern const float DECIM4_TAPS[DECIM4_TAP_COUNT];
extern const float DECIM2_TAPS[DECIM2_TAP_COUNT];
