// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/text_escape.h"

#include <cstdint>
#include <cstdio>

#include "brivelstone/host/utf8_sequence.h"
#include "brivelstone/host/xml_text.h"

namespace brivelstone::kit {
namespace {

using host_internal::utf8_sequence;

// Turns arbitrary bytes into printable text, and checks whether text is valid UTF-8 or would
// survive XML unchanged. Both escaping functions share one loop and differ only in how they treat
// bytes from 0x80 up. The terminal form and the validity check step by the length utf8_sequence
// reports, where 0 means that no valid sequence starts there.
void append_hex(std::string& out, uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

std::string escape(std::string_view text, bool for_terminal) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        // Doubling the backslash keeps the output unambiguous: a real newline becomes \n, while a
        // backslash followed by the letter n becomes \\n.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex(out, c);
        } else if (c >= 0x80 && for_terminal) {
            uint32_t code_point = 0;
            const size_t length = utf8_sequence(text, i, code_point);
            // Stray bytes and the control characters U+0080 to U+009F come out as hex. U+0085,
            // stored as C2 85, becomes \xC2\x85; a byte that starts no valid sequence is escaped
            // alone, and the scan goes on at the next byte.
            if (length == 0 || (code_point >= 0x80 && code_point <= 0x9F)) {
                for (size_t k = 0; k < (length == 0 ? 1 : length); ++k)
                    append_hex(out, static_cast<uint8_t>(text[i + k]));
                i += length == 0 ? 1 : length;
                continue;
            }
            out.append(text.substr(i, length));
            i += length;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    uint32_t code_point = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_sequence(text, i, code_point);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Bytes from 0x80 up pass through as they are, valid UTF-8 or not.
std::string escape_text_field(std::string_view text) {
    return escape(text, false);
}

std::string escape_for_terminal(std::string_view text) {
    return escape(text, true);
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Each group of up to three bytes gives four characters. For "Ma", n is 2 and the group is
    // 0x4D6100, whose 6-bit pieces 19, 22 and 4 give "TWE"; "=" fills the last place.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (n > 1)
            group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (n > 2)
            group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += n > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::optional<std::string> xml_unsafe_reason(std::string_view text) {
    if (std::optional<std::string> problem = xml_text_problem(text))
        return problem;
    // Well-formed, but read back as a newline: the setting would not be the one given.
    if (text.find('\r') != std::string_view::npos)
        return std::string("holds a carriage return, which XML readers turn into a newline");
    return std::nullopt;
}

}  // namespace brivelstone::kit
