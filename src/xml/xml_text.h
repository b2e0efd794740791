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
