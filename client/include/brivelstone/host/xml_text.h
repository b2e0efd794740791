// SPDX-License-Identifier: Apache-2.0
// Whether a text can stand in an XML document as it is. The module writes
// the texts a host gives it for the result document (the FP_VERSION setting,
// a work order's identifier) byte for byte, so one character that XML 1.0
// cannot carry would make the whole document unreadable; the module refuses
// such texts, and a host can check them first to say why in its own words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brivelstone {

// Why XML 1.0 cannot carry `text` unchanged, in a few words ("holds the
// control character 0x01", "is not valid UTF-8", "holds U+FFFE or U+FFFF,
// which XML cannot carry", "holds a NUL byte"), for the first such place;
// nothing when it can. Tab, line feed and carriage return are carried; UTF-8
// is taken strictly (no overlong form, no surrogate, nothing above U+10FFFF).
std::optional<std::string> xml_text_problem(std::string_view text);

}  // namespace brivelstone
