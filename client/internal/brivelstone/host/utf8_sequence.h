// SPDX-License-Identifier: Apache-2.0
// Reading one UTF-8 sequence strictly (no overlong forms, surrogates or
// values past U+10FFFF): the one rule for the host side's text checks and
// escapes, so a byte string is valid for all of them or for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brivelstone::host_internal {

inline constexpr uint32_t kLastCodePoint = 0x10FFFF;
inline constexpr uint32_t kFirstSurrogate = 0xD800;
inline constexpr uint32_t kLastSurrogate = 0xDFFF;

// Length of the valid UTF-8 sequence at `i` and its code point; 0 when the
// bytes there are not one.
inline size_t utf8_sequence(std::string_view text, size_t i, uint32_t& code_point) {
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

}  // namespace brivelstone::host_internal
