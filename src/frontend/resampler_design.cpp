// SPDX-License-Identifier: Apache-2.0
#include "frontend/resampler_design.h"

#include <cmath>

#include "platform/memory.h"
#include "platform/trigonometry.h"

namespace {

// Convergents beyond 2^53 are no longer exact integers in double precision.
constexpr double MAX_EXACT_INTEGER = 9007199254740992.0;

// pi and 2*pi rounded to single precision: the designed filters are defined
// with these, so the double values of the single constants are used.
constexpr double PI_SINGLE = 3.1415927410125732;
constexpr double TWO_PI_SINGLE = 6.2831854820251465;
// Hamming window constants as single-precision values widened to double.
constexpr double HAMMING_A = static_cast<double>(0.54f);
constexpr double HAMMING_B = static_cast<double>(0.46f);

}  // namespace

bool rational_approximation(double x, int64_t* numerator, int64_t* denominator, double tolerance) {
    if (!std::isfinite(x) || std::isnan(tolerance)) {
        return false;
    }
    const double sign = x < 0.0 ? -1.0 : 1.0;
    const double a = std::fabs(x);
    tolerance = std::fabs(tolerance);
    if (std::fabs(a - 1.0) < tolerance) {
        *numerator = static_cast<int64_t>(sign);
        *denominator = 1;
        return true;
    }
    if (a < tolerance) {
        *numerator = 0;
        *denominator = 0;
        return true;
    }
    double f = x;
    double p_prev = 1.0, p_prev2 = 0.0;
    double q_prev = 0.0, q_prev2 = 1.0;
    for (uint32_t term = 0; term < MAX_RATIONAL_TERMS; ++term) {
        const double a_k = std::floor(f + 0.5);  // nearest integer, halves up
        const double r = f - a_k;
        const double p = a_k * p_prev + p_prev2;
        const double q = a_k * q_prev + q_prev2;
        if (!(std::fabs(p) <= MAX_EXACT_INTEGER && std::fabs(q) <= MAX_EXACT_INTEGER)) {
            return false;
        }
        if (r == 0.0 || std::fabs(p / q - a) < tolerance) {
            if (q < 0.0) {
                *numerator = static_cast<int64_t>(-sign * p);
                *denominator = static_cast<int64_t>(-q);
            } else {
                *numerator = static_cast<int64_t>(sign * p);
                *denominator = static_cast<int64_t>(q);
            }
            return true;
        }
        f = 1.0 / r;
        p_prev2 = p_prev;
        p_prev = p;
        q_prev2 = q_prev;
        q_prev = q;
    }
    return false;
}

bool design_lowpass_size(uint64_t up, uint64_t down, uint64_t* leading_zeros, uint64_t* length) {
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

void design_lowpass(uint32_t up, uint32_t down, float** coefficients_out, uint32_t* taps_out) {
    *coefficients_out = nullptr;
    *taps_out = 0;
    uint64_t zeros64 = 0;
    uint64_t length64 = 0;
    if (!design_lowpass_size(up, down, &zeros64, &length64)) {
        return;
    }
    const auto zeros = static_cast<uint32_t>(zeros64);
    const auto length = static_cast<uint32_t>(length64);
    float* h = mem_alloc_n<float>(length);
    if (h == nullptr) {
        return;
    }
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
        const double window = HAMMING_A - HAMMING_B * trig_cos(static_cast<double>(j) *
                                                               static_cast<double>(window_step));
        const double th = static_cast<double>(theta);
        const auto v = static_cast<float>((trig_sin(th) / th) * static_cast<double>(gain) * window);
        h[zeros + j] = v;
        h[zeros + t - 1 - j] = v;
    }
    h[zeros + half] = gain;  // sinc and window are 1 at the centre
    for (uint32_t i = zeros + t; i < length; ++i) {
        h[i] = 0.0f;
    }
    *coefficients_out = h;
    *taps_out = length;
}
