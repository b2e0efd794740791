// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/xml_text.h"

#include <cstdint>
#include <cstdio>

#include "brivelstone/host/utf8_sequence.h"

namespace brivelstone {
using host_internal::utf8_sequence;

// Walks the text one UTF-8 sequence at a time and returns the first problem as a phrase the caller
// can put after a subject, or nullopt if there is none, as for empty text.
std::optional<std::string> xml_text_problem(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '\0')
            return std::string("holds a NUL byte");
        // Byte 0x1F, for example, yields "holds the control character 0x1F".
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
        // Length is nonzero here, so the loop always advances.
        i += length;
    }
    return std::nullopt;
}

}  // namespace brivelstone
