// SPDX-License-Identifier: Apache-2.0
// The steps of trig_sin and trig_cos (platform/trigonometry.h) as constant
// expressions, so that a table can be built from them while compiling and
// hold exactly the bits the run-time functions give: constant evaluation
// rounds every double operation as the processor does, and fuses none.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace trig_detail {

// The polynomial coefficients and the three-part split of pi/2 are those of
// the freely redistributable fdlibm (Sun Microsystems, 1993). Every step is a
// plain double operation; the module is built with -ffp-contract=off and SSE
// arithmetic, so no step is fused or kept in extended precision at run time
// either.

inline constexpr uint32_t high_word(double x) {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 32);
}

// sin on [-pi/4, pi/4] of x + y, y being the tail of a reduced argument.
inline constexpr double kernel_sin(double x, double y) {
    constexpr double S1 = -1.66666666666666324348e-01;
    constexpr double S2 = 8.33333333332248946124e-03;
    constexpr double S3 = -1.98412698298579493134e-04;
    constexpr double S4 = 2.75573137070700676789e-06;
    constexpr double S5 = -2.50507602534068634195e-08;
    constexpr double S6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    if (y == 0.0) {
        return x + v * (S1 + z * r);
    }
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos on [-pi/4, pi/4] of x + y.
inline constexpr double kernel_cos(double x, double y) {
    constexpr double C1 = 4.16666666666666019037e-02;
    constexpr double C2 = -1.38888888888741095749e-03;
    constexpr double C3 = 2.48015872894767294178e-05;
    constexpr double C4 = -2.75573143513906633035e-07;
    constexpr double C5 = 2.08757232129817482790e-09;
    constexpr double C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double w = z * z;
    const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const double hz = 0.5 * z;
    const double one_minus_hz = 1.0 - hz;
    return one_minus_hz + (((1.0 - one_minus_hz) - hz) + (z * r - x * y));
}

// x reduced by the nearest multiple n of pi/2: x - n * pi/2 = y[0] + y[1],
// |y[0] + y[1]| <= pi/4. Returns n. For pi/4 < |x| < 2^20 * pi/2.
inline constexpr int32_t reduce_by_half_pi(double x, double y[2]) {
    constexpr double kInvHalfPi = 6.36619772367581382433e-01;
    // pi/2 in three parts of 33 bits each plus their tails, so that n times a
    // part is exact for every n below 2^20.
    constexpr double kHalfPi1 = 1.57079632673412561417e+00;
    constexpr double kHalfPi1Tail = 6.07710050650619224932e-11;
    constexpr double kHalfPi2 = 6.07710050630396597660e-11;
    constexpr double kHalfPi2Tail = 2.02226624879595063154e-21;
    constexpr double kHalfPi3 = 2.02226624871116645580e-21;
    constexpr double kHalfPi3Tail = 8.47842766036889956997e-32;

    const bool negative = x < 0.0;
    const double t = negative ? -x : x;
    const auto n = static_cast<int32_t>(t * kInvHalfPi + 0.5);  // t < 2^20 * pi/2: in range
    const auto fn = static_cast<double>(n);
    double r = t - fn * kHalfPi1;
    double w = fn * kHalfPi1Tail;
    const int32_t exponent = static_cast<int32_t>(high_word(t) >> 20);
    y[0] = r - w;
    // When many leading bits cancelled, take the next part of pi/2 as well.
    if (exponent - static_cast<int32_t>((high_word(y[0]) >> 20) & 0x7FFu) > 16) {
        double before = r;
        w = fn * kHalfPi2;
        r = before - w;
        w = fn * kHalfPi2Tail - ((before - r) - w);
        y[0] = r - w;
        if (exponent - static_cast<int32_t>((high_word(y[0]) >> 20) & 0x7FFu) > 49) {
            before = r;
            w = fn * kHalfPi3;
            r = before - w;
            w = fn * kHalfPi3Tail - ((before - r) - w);
            y[0] = r - w;
        }
    }
    y[1] = (r - y[0]) - w;
    if (negative) {
        y[0] = -y[0];
        y[1] = -y[1];
        return -n;
    }
    return n;
}

inline constexpr uint32_t kQuarterPiHigh = 0x3FE921FBu;  // |x| <= about pi/4
inline constexpr uint32_t kReducibleHigh = 0x413921FBu;  // |x| < about 2^20 * pi/2
inline constexpr uint32_t kNotFiniteHigh = 0x7FF00000u;  // infinity or NaN
inline constexpr uint32_t kTinySinHigh = 0x3E500000u;    // |x| < 2^-26: sin x == x
inline constexpr uint32_t kTinyCosHigh = 0x3E46A09Eu;    // |x| < 2^-27 * sqrt 2: cos x == 1

}  // namespace trig_detail

// trig_sin and trig_cos. Arguments beyond the reduction's range, which no
// table uses, go to the C library and so are no constant expressions.
inline constexpr double trig_sin_steps(double x) {
    const uint32_t magnitude = trig_detail::high_word(x) & 0x7FFFFFFFu;
    if (magnitude <= trig_detail::kQuarterPiHigh) {
        return magnitude < trig_detail::kTinySinHigh ? x : trig_detail::kernel_sin(x, 0.0);
    }
    if (magnitude >= trig_detail::kNotFiniteHigh) {
        return x - x;
    }
    if (magnitude >= trig_detail::kReducibleHigh) {
        return std::sin(x);
    }
    double y[2]{};
    switch (trig_detail::reduce_by_half_pi(x, y) & 3) {
        case 0:
            return trig_detail::kernel_sin(y[0], y[1]);
        case 1:
            return trig_detail::kernel_cos(y[0], y[1]);
        case 2:
            return -trig_detail::kernel_sin(y[0], y[1]);
        default:
            return -trig_detail::kernel_cos(y[0], y[1]);
    }
}

inline constexpr double trig_cos_steps(double x) {
    const uint32_t magnitude = trig_detail::high_word(x) & 0x7FFFFFFFu;
    if (magnitude <= trig_detail::kQuarterPiHigh) {
        return magnitude < trig_detail::kTinyCosHigh ? 1.0 : trig_detail::kernel_cos(x, 0.0);
    }
    if (magnitude >= trig_detail::kNotFiniteHigh) {
        return x - x;
    }
    if (magnitude >= trig_detail::kReducibleHigh) {
        return std::cos(x);
    }
    double y[2]{};
    switch (trig_detail::reduce_by_half_pi(x, y) & 3) {
        case 0:
            return trig_detail::kernel_cos(y[0], y[1]);
        case 1:
            return -trig_detail::kernel_sin(y[0], y[1]);
        case 2:
            return -trig_detail::kernel_cos(y[0], y[1]);
        default:
            return trig_detail::kernel_sin(y[0], y[1]);
    }
}
