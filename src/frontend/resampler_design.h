// SPDX-License-Identifier: Apache-2.0
// Design of the converter's low-pass filter: the reduced fraction L/M of the
// rate ratio and the Hamming-windowed sinc for it.
#pragma once

#include <cstdint>

// Designs with more coefficients than this are refused (32 MiB of floats).
inline constexpr uint64_t MAX_RESAMPLER_TAPS = uint64_t{1} << 23;
// The continued fraction of the ratio gives up after this many terms.
inline constexpr uint32_t MAX_RATIONAL_TERMS = 64;

// Nearest-integer continued fraction of `x` within `tolerance`: writes the
// numerator and denominator (lowest terms, denominator >= 0) and returns true;
// (0, 0) when |x| is below the tolerance. Returns false when no convergent is
// within the tolerance after MAX_RATIONAL_TERMS terms or a convergent leaves
// the range of exactly representable integers.
bool rational_approximation(double x, int64_t* numerator, int64_t* denominator, double tolerance);

// Sizes of the windowed-sinc design for up factor L and down factor M, in
// 64-bit: the leading zeros Z and the length A (a multiple of L). Returns
// false when L or M is 0 or A would exceed MAX_RESAMPLER_TAPS.
constexpr bool design_lowpass_size(uint64_t up, uint64_t down, uint64_t* leading_zeros,
                                   uint64_t* length) {
    if (up == 0 || down == 0) {
        return false;
    }
    const uint64_t k = up > down ? up : down;
    // The prototype alone (20K + 1 points) must fit; this also keeps every
    // quantity below within 32 bits.
    if (k > (MAX_RESAMPLER_TAPS - 1) / 20) {
        return false;
    }
    const uint64_t t = 20 * k + 1;
    const uint64_t half = (t - 1) / 2;
    uint64_t z;
    if (down > up) {
        z = down - up;
    } else {
        // Unsigned 32-bit on purpose: when L exceeds 3M - r the difference
        // wraps before the remainder is taken, and the layout depends on it.
        const auto r = static_cast<uint32_t>(half % down);
        const uint32_t wrapped = 3u * static_cast<uint32_t>(down) - r - static_cast<uint32_t>(up);
        z = wrapped % static_cast<uint32_t>(down);
    }
    // The smallest multiple of L strictly greater than Z + T.
    const uint64_t a = (z + t) + up - ((z + t) % up);
    if (a > MAX_RESAMPLER_TAPS) {
        return false;
    }
    *leading_zeros = z;
    *length = a;
    return true;
}

// Hamming-windowed sinc low-pass with cutoff pi/max(L, M) and gain L/M, of
// length A as above, in a block from mem_alloc (the caller releases it with
// mem_free). On refusal or allocation failure: null coefficients, taps 0.
void design_lowpass(uint32_t up, uint32_t down, float** coefficients_out, uint32_t* taps_out);
