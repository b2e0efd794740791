// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/xml_text.h"

#include <cstdint>
#include <cstdio>

namespace brivelstone {
namespace {

constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;

// Length of the valid UTF-8 sequence at `i` and its code point; 0 when the
// bytes there are not one.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code_point) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint32_t lowest = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        code_point = code_point << 6 | (byte(i + k) & 0x3Fu);
    }
    if (code_point < lowest || code_point > kLastCodePoint ||
        (code_point >= kFirstSurrogate && code_point <= kLastSurrogate))
        return 0;
    return length;
}

}  // namespace

std::optional<std::string> xml_text_problem(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '\0')
            return std::string("holds a NUL byte");
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            char reason[64];
            std::snprintf(reason, sizeof reason, "holds the control character 0x%02X", c);
            return std::string(reason);
        }
        uint32_t code_point = 0;
        const size_t length = utf8_sequence(text, i, code_point);
        if (length == 0)
            return std::string("is not valid UTF-8");
        if (code_point == 0xFFFE || code_point == 0xFFFF)
            return std::string("holds U+FFFE or U+FFFF, which XML cannot carry");
        i += length;
    }
    return std::nullopt;
}

}  // namespace brivelstone
