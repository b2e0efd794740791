// SPDX-License-Identifier: Apache-2.0
// Result codes of the XML library. They are distinct from ResultCode; callers
// outside the library only test them for zero and non-zero.
#pragma once

#include <cstdint>

enum XmlResult : int32_t {
    XML_OK = 0,
    XML_BAD_ARGUMENT = 1,    // a required argument is null or empty, or a text is too long
    XML_NO_MEMORY = 2,       // no storage was available
    XML_SYNTAX_ERROR = 3,    // the text does not follow the accepted syntax (parser only)
    XML_UNEXPECTED_END = 4,  // the text ends before the root element is complete (parser only)
    XML_BAD_CHARACTER = 5,   // a byte that may not stand where it stands inside a tag (parser only)
    XML_LIMIT_EXCEEDED =
        6,  // deeper nesting or more attributes than the parser takes (parser only)
};
