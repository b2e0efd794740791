// SPDX-License-Identifier: Apache-2.0
// Base64 text of a byte block (standard alphabet, '=' padding, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>

// A new text (release with mem_free) of 4 * ceil(n / 3) characters, followed
// by a NUL when `terminate` is set, and its length in characters (without the
// NUL) in `length_out` when that is given. Null when `data` is null, `n` is 0,
// the size would wrap or no storage can be had; `length_out` then receives 0.
char* base64_encode(const uint8_t* data, size_t n, bool terminate, size_t* length_out);

// Length of the Base64 text of `n` bytes, or 0 when it would not fit in size_t.
size_t base64_encoded_length(size_t n);
