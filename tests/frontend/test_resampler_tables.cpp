// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "frontend/resampler_tables.h"
#include "platform/trigonometry.h"
#include "support/bit_views.h"

namespace {

// Zeroth-order modified Bessel function of the first kind, by its power
// series sum_k ((x/2)^k / k!)^2, summed until the terms no longer matter.
double bessel_i0(double x) {
    const double quarter_x2 = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        // Each term comes from the one before, which avoids large powers and factorials. For x = 5
        // the factor is 6.25 / k^2, giving terms 6.25, 9.77, 6.78 and so on: they rise before they
        // fall.
        term *= quarter_x2 / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        // A term this small is far below double rounding of the sum. For x = 0 the first term is 0
        // and the result is 1.
        if (term < sum * 1e-20) {
            break;
        }
    }
    return sum;
}

// The Kaiser-windowed sinc (beta 5, 20K + 1 points, gain 1/K) the tables are defined by.
float kaiser_tap(int k, int m) {
    const double pi = 3.141592653589793;
    const double x = static_cast<double>(m) * pi / static_cast<double>(k);
    // The centre needs its own case, as the quotient would be 0 / 0. Other multiples of k come out
    // tiny rather than zero, because pi is rounded.
    const double sinc = m == 0 ? 1.0 : trig_sin(x) / x;
    // Needs |m| <= 10k, or the square root below gets a negative argument. At m = 40, k = 4 the
    // ratio is 1 and the window is 1 / I0(5).
    const double ratio = static_cast<double>(m) / (10.0 * static_cast<double>(k));
    const double window = bessel_i0(5.0 * std::sqrt(1.0 - ratio * ratio)) / bessel_i0(5.0);
    return static_cast<float>((1.0 / static_cast<double>(k)) * sinc * window);
}

TEST(ResamplerTables, RecomputedFromTheKaiserFormulaBitForBit) {
    // Three zeros pad the front, so the 81 taps fill entries 3 to 83 with the centre at 43.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bits_of(DECIM4_TAPS[i]), 0u) << i;
    }
    for (int j = 0; j <= 80; ++j) {
        EXPECT_EQ(bits_of(DECIM4_TAPS[3 + j]), bits_of(kaiser_tap(4, j - 40)))
            << "DECIM4 entry " << 3 + j;
    }
    EXPECT_EQ(bits_of(DECIM2_TAPS[0]), 0u);
    for (int j = 0; j <= 40; ++j) {
        EXPECT_EQ(bits_of(DECIM2_TAPS[1 + j]), bits_of(kaiser_tap(2, j - 20)))
            << "DECIM2 entry " << 1 + j;
    }
}

TEST(ResamplerTables, Decim4BitPatternsFromTheCentreOutwards) {
    // Literal patterns, indexed by distance from the centre, check the table without relying on
    // bessel_i0 or trig_sin.
    const uint32_t expected[41] = {
        0x3E800000, 0x3E6628D0, 0x3E221114, 0x3D97BBBC, 0x232FCAD1, 0xBD320A35, 0xBD4E991F,
        0xBCF5E0EE, 0xA3244703, 0x3CB6BC69, 0x3CE257FC, 0x3C8D2A5D, 0x23126F0E, 0xBC5EC8F5,
        0xBC8C95AA, 0xBC31BF71, 0xA2F828A8, 0x3C0E6E42, 0x3C3451F2, 0x3BE423FB, 0x22C6C620,
        0xBBB5E8D5, 0xBBE517DA, 0xBB8FEABB, 0xA2952CF8, 0x3B613396, 0x3B8C1E3F, 0x3B2DA4AD,
        0x224EBC0C, 0xBB036A98, 0xBB204F9C, 0xBAC24200, 0xA200D833, 0x3A8B4058, 0x3AA457B5,
        0x3A3FAB86, 0x2188C09E, 0xB9F918CB, 0xBA09BEDB, 0xB994186D, 0xA0D32FAE,
    };
    for (int m = 0; m <= 40; ++m) {
        EXPECT_EQ(bits_of(DECIM4_TAPS[43 + m]), expected[m]) << "m = " << m;
        EXPECT_EQ(bits_of(DECIM4_TAPS[43 - m]), expected[m]) << "m = -" << m;
    }
}

TEST(ResamplerTables, HalfBandTableIsTwiceTheEvenQuarterBandTaps) {
    // Tap m at K = 2 has the same sinc and window arguments as tap 2m at K = 4, and twice the
    // gain. Doubling a float is exact here, so the bits must agree.
    for (int m = -20; m <= 20; ++m) {
        EXPECT_EQ(bits_of(DECIM2_TAPS[21 + m]), bits_of(2.0f * DECIM4_TAPS[43 + 2 * m]))
            << "m = " << m;
    }
    EXPECT_EQ(DECIM2_TAPS[21], 0.5f);
    EXPECT_EQ(DECIM4_TAPS[43], 0.25f);
}

}  // namespace
