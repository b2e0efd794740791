// SPDX-License-Identifier: Apache-2.0
// Locale-independent number formatting for the result document.
//
// The module runs inside host processes that may set any locale, so these
// never consult LC_NUMERIC: the decimal separator is always '.', and the same
// number always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for any text of number_format_int ("-2147483648") or number_format_float
// ("-1.17549e-038"), terminating NUL included.
inline constexpr size_t kNumberTextSize = 32;

// Writes `number` as signed decimal ("%d": '-' for negative values, no plus
// sign, no leading zeros) into `buffer` of `size` bytes, NUL-terminated.
// Returns the length written, or 0 (with an empty text when size > 0) when it
// does not fit.
size_t number_format_int(int32_t number, char* buffer, size_t size);

// Writes `number` widened to double as "%g" does: six significant digits,
// correctly rounded, the shorter of fixed and exponent notation, trailing
// zeros and a trailing point removed, exponent notation for decimal exponents
// below -4 or from 6 on, with an exponent of at least three digits ("1e+006",
// "1.5e-005"). Infinities and NaN are written as "inf", "-inf" and "nan".
// Returns the length written, or 0 (with an empty text when size > 0) when it
// does not fit.
size_t number_format_float(float number, char* buffer, size_t size);
