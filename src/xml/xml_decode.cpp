// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_decode.h"

#include <cstring>

#include "platform/memory.h"
#include "xml/xml_char_class.h"

namespace {

struct Entity {
    const char* name;  // from "&" to ";" inclusive
    size_t length;     // of the name, taken from the literal itself
    char replacement;

    template <size_t N>
    constexpr Entity(const char (&text)[N], char with)
        : name(text), length(N - 1), replacement(with) {}
};

constexpr Entity kEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'},
};

// Smallest reference with a digit: "&#" digit ";".
constexpr size_t kShortestReference = 4;

uint32_t digit_value(unsigned char byte) {
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10u;
    }
    return byte - 'A' + 10u;
}

}  // namespace

size_t xml_encode_utf8(uint32_t value, char* out) {
    size_t count;
    uint32_t lead;
    if (value < (1u << 7)) {
        out[0] = static_cast<char>(value);
        return 1;
    } else if (value < (1u << 11)) {
        count = 2;
        lead = 0xC0;
    } else if (value < (1u << 16)) {
        count = 3;
        lead = 0xE0;
    } else if (value < (1u << 21)) {
        count = 4;
        lead = 0xF0;
    } else if (value < (1u << 26)) {
        count = 5;
        lead = 0xF8;
    } else if (value < (1u << 31)) {
        count = 6;
        lead = 0xFC;
    } else {
        return 0;
    }
    // Six bits per following byte, most significant group first.
    for (size_t i = count - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80u | (value & 0x3Fu));
        value >>= 6;
    }
    out[0] = static_cast<char>(lead | value);
    return count;
}

bool xml_decode_char_ref(const char* text, size_t length, uint32_t* value, size_t* consumed) {
    if (length < kShortestReference || text[0] != '&' || text[1] != '#') {
        return false;
    }
    const bool hex = text[2] == 'x';
    const size_t first_digit = hex ? 3 : 2;
    const uint32_t base = hex ? 16 : 10;
    uint32_t number = 0;
    for (size_t i = first_digit; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == ';') {
            if (i == first_digit) {
                return false;  // no digits
            }
            *value = number;
            *consumed = i + 1;
            return true;
        }
        if (!(hex ? xml_is_hex_digit(byte) : xml_is_digit(byte))) {
            return false;
        }
        number = number * base + digit_value(byte);  // wraps, as unsigned arithmetic does
    }
    return false;  // the text ended before a ";"
}

XmlResult xml_decode_text(const char* text, size_t length, char** out, size_t* out_length) {
    if (out == nullptr || out_length == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    *out = nullptr;
    *out_length = 0;
    if (length == 0) {
        return XML_OK;
    }
    if (text == nullptr || length > UINT32_MAX) {
        return XML_BAD_ARGUMENT;
    }
    // No entity or reference is shorter than what it stands for, so the
    // decoded text fits in the raw length.
    char* decoded = static_cast<char*>(mem_alloc(length + 1));
    if (decoded == nullptr) {
        return XML_NO_MEMORY;
    }
    size_t written = 0;
    size_t at = 0;
    while (at < length) {
        const char* amp = static_cast<const char*>(std::memchr(text + at, '&', length - at));
        const size_t plain = amp == nullptr ? length - at : static_cast<size_t>(amp - (text + at));
        std::memcpy(decoded + written, text + at, plain);
        written += plain;
        at += plain;
        if (at == length) {
            break;
        }
        const size_t left = length - at;
        bool matched = false;
        for (const Entity& entity : kEntities) {
            if (left >= entity.length && std::memcmp(text + at, entity.name, entity.length) == 0) {
                decoded[written++] = entity.replacement;
                at += entity.length;
                matched = true;
                break;
            }
        }
        if (matched) {
            continue;
        }
        uint32_t value = 0;
        size_t consumed = 0;
        if (xml_decode_char_ref(text + at, left, &value, &consumed)) {
            // A reference of d digits spans at least d + 3 bytes, and a value
            // below 10^d (or 16^d) never takes more UTF-8 bytes than that.
            written += xml_encode_utf8(value, decoded + written);
            at += consumed;
            continue;
        }
        decoded[written++] = '&';
        ++at;
    }
    decoded[written] = '\0';
    *out = decoded;
    *out_length = written;
    return XML_OK;
}
