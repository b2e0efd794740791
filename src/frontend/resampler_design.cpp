// SPDX-License-Identifier: Apache-2.0
#include "frontend/resampler_design.h"

#include <cmath>

#include "frontend/resampler_design_steps.h"
#include "platform/memory.h"

namespace {

// Convergents beyond 2^53 are no longer exact integers in double precision.
constexpr double MAX_EXACT_INTEGER = 9007199254740992.0;

}  // namespace

bool rational_approximation(double x, int64_t* numerator, int64_t* denominator, double tolerance) {
    // A NaN tolerance would make every closeness test below false, so it is refused here together
    // with a non-finite ratio.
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
    // Zero is reported as 0/0, so a true return does not promise a denominator that can be divided
    // by.
    if (a < tolerance) {
        *numerator = 0;
        *denominator = 0;
        return true;
    }
    double f = x;
    double p_prev = 1.0, p_prev2 = 0.0;
    double q_prev = 0.0, q_prev2 = 1.0;
    // For x = 0.4 the terms 0, 3, -2 give p/q = 0/1, 1/3, -2/-5, and the last is returned as 2/5.
    for (uint32_t term = 0; term < MAX_RATIONAL_TERMS; ++term) {
        const double a_k = std::floor(f + 0.5);  // nearest integer, halves up
        const double r = f - a_k;
        const double p = a_k * p_prev + p_prev2;
        const double q = a_k * q_prev + q_prev2;
        // The negated form also refuses NaN, and the bound keeps the integer casts below exact.
        if (!(std::fabs(p) <= MAX_EXACT_INTEGER && std::fabs(q) <= MAX_EXACT_INTEGER)) {
            return false;
        }
        // A zero remainder must end the loop here, before 1.0 / r divides by it.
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

// Both outputs are cleared first, so each early return leaves null and 0.
void design_lowpass(uint32_t up, uint32_t down, float** coefficients_out, uint32_t* taps_out) {
    *coefficients_out = nullptr;
    *taps_out = 0;
    uint64_t zeros64 = 0;
    uint64_t length64 = 0;
    if (!design_lowpass_size(up, down, &zeros64, &length64)) {
        return;
    }
    // Narrowing loses nothing, since an accepted length is at most MAX_RESAMPLER_TAPS.
    const auto zeros = static_cast<uint32_t>(zeros64);
    const auto length = static_cast<uint32_t>(length64);
    float* h = mem_alloc_n<float>(length);
    if (h == nullptr) {
        return;
    }
    // The fill checks no bounds and relies on these sizes: L = 2, M = 3 gives 1 leading zero, 61
    // points and length 64.
    design_lowpass_fill(up, down, zeros, length, h);
    *coefficients_out = h;
    *taps_out = length;
}
