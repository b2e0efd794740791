// SPDX-License-Identifier: Apache-2.0
// Byte-text helpers shared by the whole XML library.
#pragma once

#include <cstddef>
#include <cstdint>

// A new zero-terminated text (release with mem_free) holding exactly `length`
// bytes of `text`, zero bytes included. Null when `text` is null, when the
// size would wrap or when no storage can be had.
char* xml_text_copy_n(const char* text, size_t length);

// True when both texts have the same length and the same bytes; two texts of
// length 0 are equal whatever their pointers.
bool xml_text_equal_n(const char* a, size_t a_length, const char* b, size_t b_length);

// Length up to the terminating zero; 0 for null.
size_t xml_text_length(const char* text);

// Bytes xml_format_int needs for any 32-bit value, terminating zero included.
inline constexpr size_t XML_INT_TEXT_SIZE = 32;

// Writes `number` as "%d" does (minus sign for negative values, no leading
// zeros, no plus sign) into `buffer` of `size` bytes. A buffer too small for
// the whole number receives as many leading characters as fit and a zero;
// a size of 0 or a null buffer writes nothing.
void xml_format_int(int32_t number, char* buffer, size_t size);
