// SPDX-License-Identifier: Apache-2.0
#include "platform/number_parse.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

// Significant digits kept for the conversion. Deciding the double nearest a
// decimal needs at most 767 significant digits; digits beyond those kept only
// matter through whether any of them is non-zero, which a final '1' records.
constexpr size_t kMaxSignificantDigits = 800;
// A written exponent is read up to this magnitude and held there: far beyond
// the double range, yet far above any count of digits a text in memory can
// hold, so adding the digits' own position to it can neither overflow nor
// bring a clamped exponent back into range.
constexpr int64_t kWrittenExponentClamp = INT64_C(1000000000000000000);  // 10^18
// Room for the digits, the sticky digit, 'e', a sign and the exponent.
constexpr size_t kConversionTextSize = kMaxSignificantDigits + 32;

// The double halfway between FLT_MAX and 2^128: values from here on round to
// infinity when narrowed to float, values below it to at most FLT_MAX.
constexpr double kFloatOverflowThreshold = 0x1.ffffffp127;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The next value of a written exponent after one more digit, held at the clamp.
int64_t add_exponent_digit(int64_t value, char digit) {
    const int64_t d = digit - '0';
    return value > (kWrittenExponentClamp - d) / 10 ? kWrittenExponentClamp : value * 10 + d;
}

// Narrows a double to float with round-to-nearest, without the undefined
// behaviour of converting a finite value outside the float range.
float narrow_to_float(double value) {
    const double magnitude = value < 0 ? -value : value;
    if (magnitude >= kFloatOverflowThreshold) {  // also infinities
        return value < 0 ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::infinity();
    }
    if (magnitude > static_cast<double>(std::numeric_limits<float>::max())) {
        return value < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    }
    return static_cast<float>(value);
}

// Skips leading white space and one optional sign, as the C library's
// decimal reading does; returns where the digits may start.
const char* skip_space_and_sign(const char* p, bool* negative) {
    while (is_space(*p)) {
        ++p;
    }
    *negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    return p;
}

}  // namespace

int32_t number_parse_int(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    bool negative = false;
    const char* p = skip_space_and_sign(text, &negative);
    uint32_t value = 0;  // unsigned: wraps modulo 2^32 by definition
    while (is_digit(*p)) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int32_t>(value);  // modulo 2^32 since C++20
}

bool number_parse_float(const char* text, float* value_out, const char** end_out) {
    if (value_out != nullptr) {
        *value_out = 0.0f;
    }
    if (end_out != nullptr) {
        *end_out = text;
    }
    if (text == nullptr) {
        return false;
    }
    bool negative = false;
    const char* p = skip_space_and_sign(text, &negative);

    // value = digits * 10^exponent, digits without leading zeros. The
    // exponent moves by one per character read, so it cannot overflow.
    char digits[kConversionTextSize];
    size_t digit_count = 0;
    bool dropped_non_zero = false;
    int64_t exponent = 0;
    size_t mantissa_digits = 0;

    for (; is_digit(*p); ++p, ++mantissa_digits) {
        if (digit_count == 0 && *p == '0') {
            continue;
        }
        if (digit_count < kMaxSignificantDigits) {
            digits[digit_count++] = *p;
        } else {
            dropped_non_zero = dropped_non_zero || *p != '0';
            ++exponent;
        }
    }
    if (*p == '.') {
        const char* fraction = p + 1;
        size_t fraction_digits = 0;
        for (; is_digit(*fraction); ++fraction, ++fraction_digits) {
            if (digit_count == 0 && *fraction == '0') {
                --exponent;
                continue;
            }
            if (digit_count < kMaxSignificantDigits) {
                digits[digit_count++] = *fraction;
                --exponent;
            } else {
                dropped_non_zero = dropped_non_zero || *fraction != '0';
            }
        }
        // A lone '.' belongs to the number only next to at least one digit.
        if (mantissa_digits + fraction_digits > 0) {
            p = fraction;
            mantissa_digits += fraction_digits;
        }
    }
    if (mantissa_digits == 0) {
        return false;
    }

    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const char* q = p + 1;
        bool exponent_negative = false;
        if (*q == '+' || *q == '-') {
            exponent_negative = *q == '-';
            ++q;
        }
        if (is_digit(*q)) {
            int64_t written = 0;
            for (; is_digit(*q); ++q) {
                written = add_exponent_digit(written, *q);
            }
            exponent += exponent_negative ? -written : written;
            p = q;
        }
        // Without digits the letter is trailing text, as in the C library.
    }
    if (end_out != nullptr) {
        *end_out = p;
    }

    double magnitude = 0.0;
    if (digit_count > 0) {
        if (dropped_non_zero) {
            digits[digit_count++] = '1';
            --exponent;
        }
        // The decimal exponent of the leading digit decides out-of-range
        // values before the conversion sees them.
        const int64_t leading_exponent = exponent + static_cast<int64_t>(digit_count);
        if (leading_exponent > 400) {
            magnitude = std::numeric_limits<double>::infinity();
        } else if (leading_exponent < -400) {
            magnitude = 0.0;
        } else {
            size_t length = digit_count;
            digits[length++] = 'e';
            const std::to_chars_result written =
                std::to_chars(digits + length, digits + sizeof digits, exponent);
            length = static_cast<size_t>(written.ptr - digits);
            // std::from_chars reads in the "C" convention whatever the locale
            // and rounds correctly.
            const std::from_chars_result read =
                std::from_chars(digits, digits + length, magnitude, std::chars_format::general);
            if (read.ec == std::errc::result_out_of_range) {
                magnitude = leading_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
            } else if (read.ec != std::errc{}) {
                magnitude = 0.0;
            }
        }
    }
    const float value = narrow_to_float(negative ? -magnitude : magnitude);
    if (value_out != nullptr) {
        *value_out = value;
    }
    return true;
}

float number_parse_float_value(const char* text) {
    float value = 0.0f;
    number_parse_float(text, &value, nullptr);
    return value;
}
