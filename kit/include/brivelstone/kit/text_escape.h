// SPDX-License-Identifier: Apache-2.0
// Texts from outside (file names, settings) made safe for where they go:
// one line of text output, a terminal, a JSON string, an XML document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivelstone::kit {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// A path as one field of a text line: backslash, tab, newline, carriage
// return and the other ASCII control characters become \\, \t, \n, \r and
// \xHH; every other byte stays as it is, so the rule can be undone.
std::string escape_text_field(std::string_view text);

// For a terminal (standard error): as escape_text_field, and also every
// byte that is not part of valid UTF-8, and the C1 control characters, as
// \xHH, so that no name can move the cursor or change colours.
std::string escape_for_terminal(std::string_view text);

// Standard Base64 (RFC 4648) with padding.
std::string base64_encode(std::string_view bytes);

// Why XML 1.0 cannot carry `text` unchanged (the client's xml_text_problem:
// a control character other than tab, newline and carriage return, a byte
// sequence that is not UTF-8, U+FFFE or U+FFFF), or a carriage return, which
// parsers turn into a newline; nothing when it can.
std::optional<std::string> xml_unsafe_reason(std::string_view text);

}  // namespace brivelstone::kit
