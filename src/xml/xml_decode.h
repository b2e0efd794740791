// SPDX-License-Identifier: Apache-2.0
// Decoding of texts and attribute values: the five predefined entities and
// numeric character references, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_result.h"

// Bytes xml_encode_utf8 writes at most.
inline constexpr size_t XML_UTF8_MAX_BYTES = 6;

// Writes `value` in the six-byte UTF-8 scheme (values up to 2^31 - 1,
// surrogates and values beyond the Unicode range included) and returns the
// number of bytes written: 1 to 6, or 0 for values of 2^31 and above.
size_t xml_encode_utf8(uint32_t value, char* out);

// At text[0] == '&': when a numeric reference "&#digits;" or "&#xhexdigits;"
// lies entirely within the `length` bytes, stores its value (unsigned 32-bit,
// wrapping) and the bytes it spans, and returns true. A reference needs at
// least one digit; "&#;" and "&#x;" are plain text.
bool xml_decode_char_ref(const char* text, size_t length, uint32_t* value, size_t* consumed);

// Decodes `length` raw bytes into a new zero-terminated text (release with
// mem_free) of at most length + 1 bytes; out_length receives the decoded byte
// count. A length of 0 gives XML_OK with a null text. "&" that starts no
// entity or reference is kept as it is. XML_BAD_ARGUMENT for null outputs,
// null text with a non-zero length or a length above UINT32_MAX;
// XML_NO_MEMORY when storage runs out.
XmlResult xml_decode_text(const char* text, size_t length, char** out, size_t* out_length);
