// SPDX-License-Identifier: Apache-2.0
// Locale-independent reading of the numbers of the configuration text.
//
// Like the C library's decimal reading in the "C" locale, but never affected
// by the host process's locale, and without undefined behaviour for values
// out of range.
#pragma once

#include <cstdint>

// Reads an integer as atol does: leading white space (space, \t, \n, \v, \f,
// \r) skipped, one optional '+' or '-', then decimal digits up to the first
// other character, accumulated modulo 2^32 in unsigned arithmetic; the sign is
// applied in the same arithmetic and the result read as signed 32-bit.
// A text without digits gives 0; trailing characters are ignored. Null gives 0.
int32_t number_parse_int(const char* text);

// Reads one decimal number: leading white space skipped, an optional sign,
// digits with an optional '.' and more digits (at least one digit in all),
// then an optional exponent introduced by 'e', 'E', 'd' or 'D' with an
// optional sign and at least one digit. The value is rounded correctly to
// double and that double rounded to single precision; a value beyond the
// float range becomes an infinity of its sign (callers that need a finite
// value refuse it), a value below it a zero of its sign.
// Returns true and stores the value and the position after the number when a
// number was read; otherwise returns false, stores 0.0f and `text` itself.
// Either location may be null.
bool number_parse_float(const char* text, float* value_out, const char** end_out);

// number_parse_float's value alone; a text without a number gives 0.0f.
float number_parse_float_value(const char* text);
