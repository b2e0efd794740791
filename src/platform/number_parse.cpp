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

namespace {

// A decimal as read: value = digits * 10^exponent, digits without leading
// zeros. The exponent moves by one per character read, so it cannot overflow.
struct Decimal {
    char digits[kConversionTextSize];
    size_t digit_count = 0;
    bool dropped_non_zero = false;  // a non-zero digit beyond those kept
    int64_t exponent = 0;
};

// One digit of the integer part (`fraction` false) or of the fraction.
void add_mantissa_digit(Decimal* d, char digit, bool fraction) {
    if (d->digit_count == 0 && digit == '0') {
        d->exponent -= fraction ? 1 : 0;
        return;
    }
    if (d->digit_count < kMaxSignificantDigits) {
        d->digits[d->digit_count++] = digit;
        d->exponent -= fraction ? 1 : 0;
    } else {
        d->dropped_non_zero = d->dropped_non_zero || digit != '0';
        d->exponent += fraction ? 0 : 1;
    }
}

// Reads the digits and the optional fraction from `p`; returns where they end
// and stores how many mantissa digits there were (0: no number).
const char* read_mantissa(const char* p, Decimal* d, size_t* mantissa_digits) {
    *mantissa_digits = 0;
    for (; is_digit(*p); ++p, ++*mantissa_digits) {
        add_mantissa_digit(d, *p, false);
    }
    if (*p == '.') {
        const char* fraction = p + 1;
        size_t fraction_digits = 0;
        for (; is_digit(*fraction); ++fraction, ++fraction_digits) {
            add_mantissa_digit(d, *fraction, true);
        }
        // A lone '.' belongs to the number only next to at least one digit.
        if (*mantissa_digits + fraction_digits > 0) {
            p = fraction;
            *mantissa_digits += fraction_digits;
        }
    }
    return p;
}

// Reads an exponent part ('e', 'E', 'd' or 'D', an optional sign and digits)
// from `p` into the decimal; returns where the number ends. Without digits
// the letter is trailing text, as in the C library.
const char* read_exponent(const char* p, Decimal* d) {
    if (*p != 'e' && *p != 'E' && *p != 'd' && *p != 'D') {
        return p;
    }
    const char* q = p + 1;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    if (!is_digit(*q)) {
        return p;
    }
    int64_t written = 0;
    for (; is_digit(*q); ++q) {
        written = add_exponent_digit(written, *q);
    }
    d->exponent += negative ? -written : written;
    return q;
}

// The double nearest the decimal (infinity above the double range).
double decimal_magnitude(Decimal* d) {
    if (d->digit_count == 0) {
        return 0.0;
    }
    if (d->dropped_non_zero) {
        d->digits[d->digit_count++] = '1';
        --d->exponent;
    }
    // The decimal exponent of the leading digit decides out-of-range values
    // before the conversion sees them.
    const int64_t leading_exponent = d->exponent + static_cast<int64_t>(d->digit_count);
    if (leading_exponent > 400) {
        return std::numeric_limits<double>::infinity();
    }
    if (leading_exponent < -400) {
        return 0.0;
    }
    size_t length = d->digit_count;
    d->digits[length++] = 'e';
    const std::to_chars_result written =
        std::to_chars(d->digits + length, d->digits + sizeof d->digits, d->exponent);
    length = static_cast<size_t>(written.ptr - d->digits);
    // std::from_chars reads in the "C" convention whatever the locale and
    // rounds correctly.
    double magnitude = 0.0;
    const std::from_chars_result read =
        std::from_chars(d->digits, d->digits + length, magnitude, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range) {
        return leading_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return read.ec != std::errc{} ? 0.0 : magnitude;
}

}  // namespace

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
    Decimal decimal;
    size_t mantissa_digits = 0;
    p = read_mantissa(p, &decimal, &mantissa_digits);
    if (mantissa_digits == 0) {
        return false;
    }
    p = read_exponent(p, &decimal);
    if (end_out != nullptr) {
        *end_out = p;
    }
    const double magnitude = decimal_magnitude(&decimal);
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
