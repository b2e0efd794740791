// SPDX-License-Identifier: Apache-2.0
// Number formatting and reading of the platform layer, checked against the C
// library in the "C" locale (the test process never sets another one).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/number_format.h"
#include "platform/number_parse.h"
#include "support/bit_views.h"

namespace {

std::string format_float(float value) {
    char buffer[kNumberTextSize];
    number_format_float(value, buffer, sizeof buffer);
    return buffer;
}

std::string format_int(int32_t value) {
    char buffer[kNumberTextSize];
    number_format_int(value, buffer, sizeof buffer);
    return buffer;
}

// printf's "%g" with its exponent widened to three digits.
std::string reference_g(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    std::string out(text);
    const size_t e = out.find('e');
    if (e != std::string::npos) {
        // Skips the 'e' and the sign, leaving the digits alone. For "1e+06" they are "06", padded
        // to "006", and the result is "1e+006". Texts without an 'e', such as "99.8", pass through
        // unchanged.
        std::string digits = out.substr(e + 2);
        while (digits.size() < 3) {
            digits.insert(digits.begin(), '0');
        }
        out = out.substr(0, e + 2) + digits;
    }
    return out;
}

}  // namespace

TEST(NumberFormat, IntegersAsPercentD) {
    EXPECT_EQ(format_int(0), "0");
    EXPECT_EQ(format_int(-5), "-5");
    EXPECT_EQ(format_int(32768), "32768");
    EXPECT_EQ(format_int(std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(format_int(std::numeric_limits<int32_t>::max()), "2147483647");
}

TEST(NumberFormat, FloatsAsPercentGWithThreeDigitExponent) {
    struct Case {
        float value;
        const char* text;
    };
    // The cases sit on both sides of the "%g" rules. Six significant digits keep 123456 as it is
    // but turn 1234567 into 1.23457e+006. The notation is chosen after rounding: 0.0001f is
    // slightly below 0.0001, yet rounds up to it and stays in plain form, while 0.00001f needs an
    // exponent.
    const Case cases[] = {
        {11025.0f, "11025"},
        {99.8f, "99.8"},
        {769.9f, "769.9"},
        {1269.8f, "1269.8"},
        {1719.8f, "1719.8"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1e6f, "1e+006"},
        {1.5e-5f, "1.5e-005"},
        {123456.0f, "123456"},
        {1234567.0f, "1.23457e+006"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-005"},
        {-2.5f, "-2.5"},
        {3.4028235e38f, "3.40282e+038"},
        {1.4e-45f, "1.4013e-045"},
        {-1.17549435e-38f, "-1.17549e-038"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_float(c.value), c.text) << "bits " << std::hex << bits_of(c.value);
    }
}

TEST(NumberFormat, FloatsMatchTheCLibraryAcrossTheRange) {
    // The fixed seed gives the same values on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (int i = 0; i < 200000; ++i) {
        // Random bit patterns reach every magnitude, subnormal numbers included, which evenly
        // spread values would hardly touch. Infinities and NaNs are skipped.
        float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        if (!std::isfinite(value)) {
            continue;
        }
        ASSERT_EQ(format_float(value), reference_g(value)) << "bits " << std::hex << bits_of(value);
        // Values with few digits, where the rounding of the sixth digit matters.
        value = static_cast<float>(random() % 20000000) / 16.0f;
        // These values are multiples of 1/16 and include exact ties: 12345.25 lies halfway between
        // 12345.2 and 12345.3, and the formatter must settle it as the C library does.
        ASSERT_EQ(format_float(value), reference_g(value)) << "value " << value;
    }
}

// A number that does not fit gives length 0 and an empty string, not its leading digits, which
// would read as a different number.
TEST(NumberFormat, RefusesABufferThatIsTooSmall) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(number_format_float(1234.5f, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(number_format_int(12345, buffer, sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
    // "123" and its terminator need exactly the four bytes available, so this is the largest text
    // that fits. The returned length leaves the terminator out.
    EXPECT_EQ(number_format_int(123, buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "123");
}

TEST(NumberParse, IntegersAsAtolModulo2To32) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Values beyond 32 bits keep their low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and
    // -4294967295 also gives 1. The text of twenty nines is larger than 2^64, so a reader that
    // stopped at the largest 64-bit value would give another result.
    const Case cases[] = {
        {"15", 15},
        {" -3", -3},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-3", 0},
        {"\t\n\v\f\r 42", 42},
        {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<int32_t>::min()},
        {"4294967296", 0},
        {"4294967297", 1},
        {"-4294967295", 1},
        {"99999999999999999999", static_cast<int32_t>(UINT32_C(1661992959))},
        {"1 2", 1},
        {"3.9", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(number_parse_int(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(number_parse_int(nullptr), 0);
}

TEST(NumberParse, FloatsWithEveryExponentLetter) {
    struct Case {
        const char* text;
        float value;
        size_t consumed;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The third figure is the number of characters read, with leading blanks and the sign
    // included: "  -99.8xyz" gives 2 + 5 = 7. An exponent letter without digits is not part of the
    // number, so "7e+" stops after 1. Overflow still counts as a number and gives infinity.
    const Case cases[] = {
        {"8000", 8000.0f, 4},
        {"2.205e4", 22050.0f, 7},
        {"2.205d4", 22050.0f, 7},
        {"2.205E+4", 22050.0f, 8},
        {"2.205D-1", 0.2205f, 8},
        {"  -99.8xyz", -99.8f, 7},
        {"+.5", 0.5f, 3},
        {"5.", 5.0f, 2},
        {"7e", 7.0f, 1},
        {"7e+", 7.0f, 1},
        {"1e39", inf, 4},
        {"-1e39", -inf, 5},
        {"3.4028235e38", 3.4028235e38f, 12},
        // The largest double below the float overflow threshold, then the threshold itself
        // (halfway between FLT_MAX and 2^128, which ties to infinity).
        {"3.4028235677973362385860753250098085888e38", 3.4028235e38f, 42},
        {"3.40282356779733661637539395458142568448e38", inf, 43},
        {"1e-50", 0.0f, 5},
        {"1e99999999999999999999", inf, 22},
        {"0.000000000000000000000000000000000000000000001401298464324817", 1.4e-45f, 62},
    };
    for (const Case& c : cases) {
        float value = -1.0f;
        const char* end = nullptr;
        EXPECT_TRUE(number_parse_float(c.text, &value, &end)) << c.text;
        // Compares bit patterns, so that 0 and -0 count as different and the result has to be
        // exact.
        EXPECT_EQ(bits_of(value), bits_of(c.value)) << c.text << " gave " << value;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
    EXPECT_TRUE(std::signbit(number_parse_float_value("-0")));
}

TEST(NumberParse, TextsWithoutANumber) {
    for (const char* text : {"", "abc", ".", "-", "+.", " e5", "inf", "nan", "x1", ",5"}) {
        float value = -1.0f;
        const char* end = nullptr;
        // Blanks skipped before the failure do not count: for " e5" end must still point at the
        // start of the text. The value is set to positive zero, replacing the -1. "inf" and "nan"
        // are refused here, although strtod accepts them.
        EXPECT_FALSE(number_parse_float(text, &value, &end)) << '"' << text << '"';
        EXPECT_EQ(bits_of(value), 0u) << text;
        EXPECT_EQ(end, text);
    }
    EXPECT_FALSE(number_parse_float(nullptr, nullptr, nullptr));
    // Hexadecimal is not decimal: "0x10" reads as 0 followed by text.
    const char* hex = "0x10";
    const char* end = nullptr;
    // The place for the value may be null when only the end of the number is wanted.
    EXPECT_TRUE(number_parse_float(hex, nullptr, &end));
    EXPECT_EQ(end, hex + 1);
}

// The reference is strtod's double narrowed to float, so the reader must round twice in the same
// way. Rounding the decimal text straight to float can differ in the last bit.
TEST(NumberParse, FloatsMatchTheCLibraryThroughDouble) {
    std::mt19937_64 random(777);
    for (int i = 0; i < 100000; ++i) {
        // Random decimal texts with up to 25 digits and exponents around the float range.
        std::string text;
        if (random() % 2) {
            text += '-';
        }
        const int digits = 1 + static_cast<int>(random() % 25);
        for (int d = 0; d < digits; ++d) {
            text += static_cast<char>('0' + random() % 10);
            if (d == 0 && random() % 3 == 0) {
                text += '.';
            }
        }
        // Exponents run from -60 to 39. With up to 25 digits before them, the values reach from
        // far below the smallest float to far above the largest.
        const int exponent = static_cast<int>(random() % 100) - 60;
        text += 'e' + std::to_string(exponent);
        const double reference = std::strtod(text.c_str(), nullptr);
        // This bound is halfway between FLT_MAX and 2^128. From there on a double no longer
        // narrows to a finite float, so such texts are left to the fixed cases above.
        if (std::fabs(reference) >= 0x1.ffffffp127) {
            continue;
        }
        const float expected = static_cast<float>(reference);
        ASSERT_EQ(bits_of(number_parse_float_value(text.c_str())), bits_of(expected)) << text;
        // strtod does not know 'D' as an exponent letter, so the expectation from the 'e' spelling
        // is used again. The text contains just one 'e', because everything else is digits, a sign
        // or a point.
        text[text.find('e')] = 'D';
        ASSERT_EQ(bits_of(number_parse_float_value(text.c_str())), bits_of(expected)) << text;
    }
}

TEST(NumberParse, VeryLongMantissasRoundThroughDouble) {
    // 1 + 2^-24 + 2^-53 lies halfway between two doubles: exactly, it rounds to
    // the even one, 1 + 2^-24, which as float is a tie that goes to 1; a
    // non-zero digit thousands of places later tips it to the upper double,
    // which narrows to the next float above 1.
    const std::string halfway = "1.00000005960464488641292746251565404236316680908203125";
    EXPECT_EQ(bits_of(number_parse_float_value(halfway.c_str())), bits_of(1.0f));
    // The deciding digit comes 2000 places after the tie, so a reader that drops digits beyond a
    // fixed count would return 1 here.
    const std::string above = halfway + std::string(2000, '0') + "1";
    EXPECT_EQ(bits_of(number_parse_float_value(above.c_str())),
              bits_of(std::nextafter(1.0f, 2.0f)));
    // The 5 stands at decimal place 3001, and the exponent moves it back by 3000 places to 0.5.
    // Leading zeros must not use up the digits that a reader keeps.
    const std::string zeros = "0." + std::string(3000, '0') + "5e3000";
    EXPECT_EQ(number_parse_float_value(zeros.c_str()), 0.5f);
}

// Texts whose length, not their value, is extreme, with the value a
// correctly rounding reader gives (double, then single precision). Where the
// C library is glibc, whose strtod rounds correctly in the "C" locale, each
// expectation is checked against it too; other C libraries are no reference.
TEST(NumberParse, TextsOfAnyLengthReadToTheCorrectlyRoundedValue) {
    const std::string zeros(200000, '0');
    const std::string nines(5000, '9');
    const std::string halfway = "1.00000005960464488641292746251565404236316680908203125";
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string text;
        float value;
    };
    // Digit count and exponent cancel out in most cases, so neither can be judged alone: "1" with
    // 200000 zeros and e-199962 is 1e38, and 5000 nines with e-4962 round to the same float. The
    // exponents padded with zeros show that an exponent's length says nothing about its size:
    // "1e", 200000 zeros and "5" is 100000.
    const Case cases[] = {
        {"11025" + zeros + "e-200000", 11025.0f},
        {"0." + zeros + "11025e200005", 11025.0f},
        {"-0." + zeros + "11025e+200005", -11025.0f},
        {"1" + zeros + "e-200050", 0.0f},
        {"1" + zeros + "e-199962", 0x1.2ced32p+126f},
        {"0." + zeros + "1e-40", 0.0f},
        {"0." + zeros + "34028235e200039", 0x1.fffffep+127f},
        {"0." + zeros + "34028236e200039", inf},
        {nines + "e-4962", 0x1.2ced32p+126f},
        {nines + "." + nines + "e-5000", 1.0f},
        {"0." + nines + "e1", 10.0f},
        {halfway + zeros + "1", 0x1.000002p+0f},
        {halfway + zeros + "1e0", 0x1.000002p+0f},
        {"1" + zeros + "e99999999999999999999999", inf},
        {"0." + zeros + "1e-99999999999999999999999", 0.0f},
        {"1e" + zeros + "5", 100000.0f},
        {"1e-" + zeros + "5", 0x1.4f8b58p-17f},
        {"5" + zeros + "e-" + std::string(40, '0') + "200010", 0x1.12e0bep-31f},
        {"123456789012345678901234567890" + zeros + "e-200020", 0x1.26580cp+30f},
    };
    for (const Case& c : cases) {
        // Some texts run to more than 200000 characters, so failure messages show the first 40 and
        // the length.
        const std::string shown =
            c.text.substr(0, 40) + "... (" + std::to_string(c.text.size()) + " characters)";
        const char* end = nullptr;
        float value = -1.0f;
        EXPECT_TRUE(number_parse_float(c.text.c_str(), &value, &end)) << shown;
        EXPECT_EQ(bits_of(value), bits_of(c.value)) << shown << " gave " << value;
        // The whole text must be consumed, even where the value was already settled by overflow or
        // underflow long before its end.
        EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.text.size()) << shown;
#if defined(__GLIBC__)
        const double reference = std::strtod(c.text.c_str(), nullptr);
        // From the halfway point above FLT_MAX on, the expected float is infinity with the sign of
        // the reference; below it, ordinary narrowing applies.
        const float expected = std::fabs(reference) >= 0x1.ffffffp127
                                   ? std::copysign(inf, static_cast<float>(reference))
                                   : static_cast<float>(reference);
        EXPECT_EQ(bits_of(expected), bits_of(c.value)) << shown << ": strtod gives " << expected;
#endif
    }
}
