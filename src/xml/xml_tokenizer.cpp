// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_tokenizer.h"

#include "xml/xml_char_class.h"

// Splits the input into tokens with a state machine that looks at one byte per pass.
// xml_next_token picks the step by mode, and the steps move the position, change the mode and set
// the token kind, which ends the loop. Position and mode persist between calls, so each call
// resumes where the last one stopped, after xml_tokenizer_init has set the start. Words are
// pointers into the input, not copies.
void xml_tokenizer_init(XmlTokenizer* tokenizer, const char* input, size_t length) {
    *tokenizer = XmlTokenizer{input, length, 0, MODE_TAG, TOKEN_NONE, nullptr, 0};
}

namespace {

// Ends the word that began at `word` at the current position (the byte there
// is excluded).
void finish_word(XmlTokenizer* t, const char* word) {
    t->token_kind = TOKEN_WORD;
    t->token_start = word;
    // For ab= with the word at 0 and the position at 2, the length is 2.
    t->token_length = static_cast<size_t>(t->input + t->position - word);
}

// One byte inside a tag, outside names and quotes; false when the byte
// cannot stand there.
bool step_tag(XmlTokenizer* t, const char* at, unsigned char byte, const char** word) {
    if (xml_is_space(byte)) {
        ++t->position;
    } else if (byte == '<') {
        // No token yet: the next byte decides between "<" and "</".
        ++t->position;
        t->mode = MODE_AFTER_LT;
    } else if (byte == '>') {
        ++t->position;
        t->token_kind = TOKEN_TAG_CLOSE;
        t->mode = MODE_CONTENT;
    } else if (byte == '=') {
        ++t->position;
        t->token_kind = TOKEN_EQUALS;
    } else if (byte == '"') {
        ++t->position;
        t->mode = MODE_QUOTE_START;
    } else if (byte == '/') {
        ++t->position;
        t->mode = MODE_AFTER_SLASH;
    } else if (xml_is_name_char(byte)) {
        *word = at;
        ++t->position;
        t->mode = MODE_NAME;
    } else {
        return false;
    }
    return true;
}

// One byte of a quoted value: its first (MODE_QUOTE_START) or a later one.
void step_quote(XmlTokenizer* t, const char* at, unsigned char byte, const char** word) {
    // The first byte is handled apart because it either closes an empty value or marks where the
    // word starts.
    if (t->mode == MODE_QUOTE_START) {
        ++t->position;
        if (byte == '"') {
            t->token_kind = TOKEN_WORD;  // empty string: null start, length 0
            t->mode = MODE_TAG;
        } else {
            *word = at;
            t->mode = MODE_QUOTED;
        }
    } else if (byte == '"') {
        // Must come before the step over the closing quote, or the quote would count as part of
        // the value.
        finish_word(t, *word);
        ++t->position;
        t->mode = MODE_TAG;
    } else {
        ++t->position;
    }
}

}  // namespace

XmlResult xml_next_token(XmlTokenizer* t) {
    t->token_kind = TOKEN_NONE;
    t->token_start = nullptr;
    t->token_length = 0;
    // A local is enough, since a word is begun and finished within one call.
    const char* word = nullptr;  // start of the word being scanned
    while (t->position < t->length && t->token_kind == TOKEN_NONE) {
        const char* at = t->input + t->position;
        const auto byte = static_cast<unsigned char>(*at);
        switch (t->mode) {
            case MODE_TAG:
                if (!step_tag(t, at, byte, &word)) {
                    return XML_BAD_CHARACTER;
                }
                break;
            case MODE_AFTER_LT:
                if (byte == '/') {
                    ++t->position;
                    t->token_kind = TOKEN_END_TAG_OPEN;
                } else {
                    // The byte is not consumed: in <a the "a" is looked at again in MODE_TAG and
                    // starts the name.
                    t->token_kind = TOKEN_TAG_OPEN;
                }
                t->mode = MODE_TAG;
                break;
            case MODE_AFTER_SLASH:
                if (byte == '>') {
                    ++t->position;
                    t->token_kind = TOKEN_EMPTY_TAG_CLOSE;
                    t->mode = MODE_CONTENT;
                } else {
                    // A "/" without ">" becomes a token of its own, which the parser's grammar
                    // refuses.
                    t->token_kind = TOKEN_SLASH;
                    t->mode = MODE_TAG;
                }
                break;
            case MODE_NAME:
                if (xml_is_name_char(byte)) {
                    ++t->position;
                } else {
                    finish_word(t, word);
                    t->mode = MODE_TAG;
                }
                break;
            case MODE_QUOTE_START:
            case MODE_QUOTED:
                step_quote(t, at, byte, &word);
                break;
            case MODE_CONTENT:
                // Only white space before a text is dropped; <a> b </a> gives "b " with its
                // trailing space.
                if (xml_is_space(byte)) {
                    ++t->position;
                } else if (byte == '<') {
                    t->mode = MODE_TAG;
                } else {
                    word = at;
                    ++t->position;
                    t->mode = MODE_TEXT;
                }
                break;
            case MODE_TEXT:
                if (byte == '<') {
                    // The "<" stays unread, so the next call starts with it in MODE_TAG.
                    finish_word(t, word);
                    t->mode = MODE_TAG;
                } else {
                    ++t->position;
                }
                break;
        }
    }
    // A name or text is finished only by the byte after it, so input ending inside one, such as
    // <a, also lands here without a token.
    return t->token_kind == TOKEN_NONE ? XML_UNEXPECTED_END : XML_OK;
}
