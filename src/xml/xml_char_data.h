// SPDX-License-Identifier: Apache-2.0
// Whether a text can stand in an XML document as it is. The writer passes
// texts through byte for byte, so one text that XML cannot carry makes the
// whole document unreadable to every XML reader; the texts a host hands in
// for the result document are checked with this before they are taken.
#pragma once

// True when every character of the zero-terminated `text` is one XML 1.0
// allows: the bytes are strict UTF-8 (no overlong form, no surrogate, nothing
// above U+10FFFF), and no character is a control character other than tab,
// line feed and carriage return, nor U+FFFE or U+FFFF. True for null and for
// the empty text.
bool xml_text_is_char_data(const char* text);
