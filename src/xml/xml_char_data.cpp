// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_char_data.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;
constexpr uint32_t kNonCharacterFFFE = 0xFFFE;
constexpr uint32_t kNonCharacterFFFF = 0xFFFF;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kFirstNonAscii = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationBits = 0x80;
constexpr uint8_t kContinuationPayload = 0x3F;

struct LeadByte {
    uint8_t first;          // lowest lead byte of the form
    uint8_t last;           // highest
    uint8_t payload_mask;   // the bits of the lead byte that carry the value
    size_t length;          // bytes of the sequence
    uint32_t lowest_value;  // below it the form is overlong
};

// The multi-byte forms of UTF-8; 0xC0, 0xC1 and 0xF5 to 0xFF begin none.
constexpr LeadByte kLeadBytes[] = {
    {0xC2, 0xDF, 0x1F, 2, 0x80},
    {0xE0, 0xEF, 0x0F, 3, 0x800},
    {0xF0, 0xF4, 0x07, 4, 0x10000},
};

// Length of the valid sequence at `text` and its value; 0 when the bytes
// there are not one. Stops at the terminating zero, which is no continuation.
size_t utf8_sequence(const uint8_t* text, uint32_t* value) {
    const uint8_t lead = text[0];
    for (const LeadByte& form : kLeadBytes) {
        if (lead < form.first || lead > form.last) {
            continue;
        }
        uint32_t code_point = lead & form.payload_mask;
        for (size_t k = 1; k < form.length; ++k) {
            if ((text[k] & kContinuationMask) != kContinuationBits) {
                return 0;
            }
            code_point = code_point << 6 | (text[k] & kContinuationPayload);
        }
        if (code_point < form.lowest_value || code_point > kLastCodePoint ||
            (code_point >= kFirstSurrogate && code_point <= kLastSurrogate)) {
            return 0;
        }
        *value = code_point;
        return form.length;
    }
    return 0;
}

}  // namespace

bool xml_text_is_char_data(const char* text) {
    if (text == nullptr) {
        return true;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p != '\0') {
        if (*p < kFirstPrintable) {
            if (*p != '\t' && *p != '\n' && *p != '\r') {
                return false;
            }
            ++p;
        } else if (*p < kFirstNonAscii) {
            ++p;  // ASCII from the blank on, DEL included (XML 1.0 allows it)
        } else {
            uint32_t value = 0;
            const size_t length = utf8_sequence(p, &value);
            if (length == 0 || value == kNonCharacterFFFE || value == kNonCharacterFFFF) {
                return false;
            }
            p += length;
        }
    }
    return true;
}
