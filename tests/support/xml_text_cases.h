// SPDX-License-Identifier: Apache-2.0
// Texts that XML 1.0 can and cannot carry as they are, for the checks of the
// module and of the client and for the documents that carry them: every row
// is also proven by an XML reader in the client's tests (xmllint).
#pragma once

#include <string>

namespace brivelstone::test {

struct XmlTextCase {
    const char* name;
    std::string text;
    bool carried;
};

inline const XmlTextCase kXmlTextCases[] = {
    {"plain", "v2.0 beta", true},
    {"tab, line feed and carriage return", "a\tb\nc\rd", true},
    {"DEL", "a\x7f", true},
    {"e acute", "caf\xc3\xa9", true},
    {"C1 control U+0085", "a\xc2\x85", true},
    {"U+FFFD", "\xef\xbf\xbd", true},
    {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
    {"markup characters", "<a b=\"c\">&amp;'", true},
    {"control character 0x01", "a\x01", false},
    {"escape sequence", "\x1b[2J", false},
    {"control character 0x1F", "\x1f", false},
    {"Latin-1 byte", "caf\xe9", false},
    {"lone continuation byte", "\x80", false},
    {"overlong slash", "\xc0\xaf", false},
    {"overlong three-byte form", "\xe0\x80\xaf", false},
    {"surrogate", "\xed\xa0\x80", false},
    {"above U+10FFFF", "\xf4\x90\x80\x80", false},
    {"lead byte 0xF5", "\xf5\x80\x80\x80", false},
    {"sequence cut at the end", "a\xc3", false},
    {"U+FFFE", "\xef\xbf\xbe", false},
    {"U+FFFF", "\xef\xbf\xbf", false},
};

}  // namespace brivelstone::test
