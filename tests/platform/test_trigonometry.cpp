// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/trigonometry.h"
#include "support/bit_views.h"

namespace {

#if !defined(_WIN32)
// Distance in units in the last place between two finite doubles.
uint64_t ulps_between(double a, double b) {
    const auto ordered = [](double x) {
        const uint64_t bits = bits_of(x);
        return (bits >> 63) != 0 ? 0x8000000000000000u - (bits & 0x7FFFFFFFFFFFFFFFu)
                                 : 0x8000000000000000u + bits;
    };
    const uint64_t oa = ordered(a);
    const uint64_t ob = ordered(b);
    return oa > ob ? oa - ob : ob - oa;
}
#endif

}  // namespace

// Correctly rounded values, including those near multiples of pi where an
// x87-based C library is far off.
TEST(Trigonometry, KnownValuesBitForBit) {
    struct Case {
        double x;
        uint64_t sin_bits;
        uint64_t cos_bits;
    };
    const Case cases[] = {
        {0.5, 0x3FDEAEE8744B05F0u, 0x3FEC1528065B7D50u},
        {1.0, 0x3FEAED548F090CEEu, 0x3FE14A280FB5068Cu},
        {3.141592653589793, 0x3CA1A62633145C07u, 0xBFF0000000000000u},
        {1.5707963267948966, 0x3FF0000000000000u, 0x3C91A62633145C07u},
        {-31.41592653589793, 0x3CD60FAFBFD97309u, 0x3FF0000000000000u},
        {100.0, 0xBFE03425B78C4DB8u, 0x3FEB981DBF665FDFu},
        {1e6, 0xBFD6664B2568D867u, 0x3FEDF9DF9906D32Cu},
        {0.7853981633974483, 0x3FE6A09E667F3BCCu, 0x3FE6A09E667F3BCDu},
        {2.356194490192345, 0x3FE6A09E667F3BCDu, 0xBFE6A09E667F3BCCu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits_of(trig_sin(c.x)), c.sin_bits) << "sin " << c.x;
        EXPECT_EQ(bits_of(trig_cos(c.x)), c.cos_bits) << "cos " << c.x;
        EXPECT_EQ(bits_of(trig_sin(-c.x)), c.sin_bits ^ 0x8000000000000000u) << "sin " << -c.x;
        EXPECT_EQ(bits_of(trig_cos(-c.x)), c.cos_bits) << "cos " << -c.x;
    }
}

TEST(Trigonometry, ZeroTinyAndNonFiniteArguments) {
    EXPECT_EQ(bits_of(trig_sin(0.0)), bits_of(0.0));
    EXPECT_EQ(bits_of(trig_sin(-0.0)), bits_of(-0.0));
    EXPECT_EQ(trig_cos(0.0), 1.0);
    EXPECT_EQ(trig_sin(1e-300), 1e-300);
    EXPECT_TRUE(std::isnan(trig_sin(std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(trig_cos(-std::numeric_limits<double>::infinity())));
    EXPECT_TRUE(std::isnan(trig_sin(std::numeric_limits<double>::quiet_NaN())));
}

// The point of these functions: the same bits on every build. The digest of
// a sweep over [-617, 617] was taken on x86-64 Linux; the 32-bit Linux and
// Windows builds must reproduce it.
TEST(Trigonometry, SweepIsTheSameOnEveryPlatform) {
    uint64_t digest = 1469598103934665603u;  // FNV-1a over the result bytes
    for (int i = -50000; i <= 50000; ++i) {
        const double x = static_cast<double>(i) * 0.0123456789;
        for (const double value : {trig_sin(x), trig_cos(x)}) {
            const uint64_t bits = bits_of(value);
            for (int k = 0; k < 8; ++k) {
                digest ^= (bits >> (8 * k)) & 0xFFu;
                digest *= 1099511628211u;
            }
        }
    }
    EXPECT_EQ(digest, 0xD0DE8827A431B0B6u);
}

// Not on Windows, whose C library's sine and cosine are not accurate enough
// to compare with.
#if !defined(_WIN32)
TEST(Trigonometry, WithinOneUlpOfAnAccurateLibrary) {
    for (int i = -200000; i <= 200000; ++i) {
        const double x = static_cast<double>(i) * 0.000785398163 * 7.0;
        ASSERT_LE(ulps_between(trig_sin(x), std::sin(x)), 1u) << x;
        ASSERT_LE(ulps_between(trig_cos(x), std::cos(x)), 1u) << x;
    }
}
#endif
