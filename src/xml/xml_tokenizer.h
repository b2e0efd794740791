// SPDX-License-Identifier: Apache-2.0
// The parser's tokenizer: a state machine over the bytes of the input whose
// mode carries over from one token to the next (a ">" switches the next token
// to content scanning). Tokens point into the input; nothing is copied.
#pragma once

#include <cstddef>

#include "xml/xml_result.h"

enum XmlTokenKind : int {
    TOKEN_NONE = 0,
    TOKEN_TAG_OPEN,         // "<" not followed by "/"
    TOKEN_TAG_CLOSE,        // ">" inside a tag
    TOKEN_END_TAG_OPEN,     // "</"
    TOKEN_EQUALS,           // "=" inside a tag
    TOKEN_WORD,             // a name, a double-quoted string's contents or a text run
    TOKEN_SLASH,            // "/" not followed by ">"
    TOKEN_EMPTY_TAG_CLOSE,  // "/>"
};

enum XmlTokenizerMode : int {
    MODE_TAG = 0,      // between the tokens of a tag
    MODE_AFTER_LT,     // after "<"
    MODE_AFTER_SLASH,  // after "/" inside a tag
    MODE_NAME,         // inside a name
    MODE_QUOTE_START,  // after an opening double quote
    MODE_QUOTED,       // inside a double-quoted string
    MODE_CONTENT,      // after a tag's ">", skipping white space
    MODE_TEXT,         // inside a text run
};

struct XmlTokenizer {
    const char* input;        // the text, not owned
    size_t length;            // bytes of input
    size_t position;          // index of the next byte to examine
    XmlTokenizerMode mode;    // kept from one token to the next
    XmlTokenKind token_kind;  // kind of the token just read
    const char* token_start;  // first byte of the token, or null (also for an empty string)
    size_t token_length;      // bytes of the token
};

// Starts at position 0 in MODE_TAG with no token.
void xml_tokenizer_init(XmlTokenizer* tokenizer, const char* input, size_t length);

// Reads the next token. XML_OK when one was read; XML_BAD_CHARACTER for a byte
// that may not stand inside a tag; XML_UNEXPECTED_END when the input ends
// before a token is complete (the token fields are then cleared).
XmlResult xml_next_token(XmlTokenizer* tokenizer);
