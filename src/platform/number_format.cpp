// SPDX-License-Identifier: Apache-2.0
#include "platform/number_format.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace {

// "%g" keeps this many significant digits.
constexpr int kFloatSignificantDigits = 6;
// The result document writes exponents with at least this many digits.
constexpr size_t kMinExponentDigits = 3;

// Terminates a text of `length` bytes in `buffer`, or empties it when it does
// not fit.
size_t finish(char* buffer, size_t size, size_t length) {
    if (length >= size) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace

size_t number_format_int(int32_t number, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    char text[kNumberTextSize];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, number);
    const size_t length = static_cast<size_t>(result.ptr - text);
    if (length >= size) {
        return finish(buffer, size, length);
    }
    std::memcpy(buffer, text, length);
    return finish(buffer, size, length);
}

size_t number_format_float(float number, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // std::to_chars with a precision formats as printf's "%.6g" in the C
    // locale, correctly rounded, without allocating; only the exponent width
    // differs ("e+06"), which is widened below.
    char text[kNumberTextSize];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof text, static_cast<double>(number),
                      std::chars_format::general, kFloatSignificantDigits);
    if (result.ec != std::errc{}) {
        return finish(buffer, size, size);
    }
    size_t length = static_cast<size_t>(result.ptr - text);

    char widened[kNumberTextSize];
    size_t out = 0;
    const char* exponent = static_cast<const char*>(std::memchr(text, 'e', length));
    if (exponent == nullptr) {
        std::memcpy(widened, text, length);
        out = length;
    } else {
        // Copy the mantissa and the exponent sign, then pad the exponent
        // digits with zeros to the minimum width.
        const size_t head = static_cast<size_t>(exponent - text) + 2;  // "...e+" / "...e-"
        const size_t digits = length - head;
        std::memcpy(widened, text, head);
        out = head;
        for (size_t pad = digits; pad < kMinExponentDigits; ++pad) {
            widened[out++] = '0';
        }
        std::memcpy(widened + out, text + head, digits);
        out += digits;
    }
    length = out;
    if (length >= size) {
        return finish(buffer, size, length);
    }
    std::memcpy(buffer, widened, length);
    return finish(buffer, size, length);
}
