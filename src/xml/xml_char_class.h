// SPDX-License-Identifier: Apache-2.0
// Byte classes of the parser, by unsigned byte value as in the C locale.
// Bytes 0x80 to 0xFF belong to no class. A fixed table rather than <cctype>:
// the locale cannot change it, and no char is ever passed on as a negative int.
#pragma once

#include <cstdint>

inline constexpr uint8_t XML_CLASS_NAME = 1;   // A-Z a-z 0-9 _
inline constexpr uint8_t XML_CLASS_SPACE = 2;  // 0x09-0x0D, 0x20
inline constexpr uint8_t XML_CLASS_DIGIT = 4;  // 0-9
inline constexpr uint8_t XML_CLASS_HEX = 8;    // 0-9 A-F a-f

namespace xml_char_class_detail {

constexpr uint8_t class_of(unsigned value) {
    uint8_t classes = 0;
    const bool digit = value >= '0' && value <= '9';
    const bool upper = value >= 'A' && value <= 'Z';
    const bool lower = value >= 'a' && value <= 'z';
    if (digit || upper || lower || value == '_') {
        classes |= XML_CLASS_NAME;
    }
    if ((value >= 0x09 && value <= 0x0D) || value == 0x20) {
        classes |= XML_CLASS_SPACE;
    }
    if (digit) {
        classes |= XML_CLASS_DIGIT;
    }
    if (digit || (value >= 'A' && value <= 'F') || (value >= 'a' && value <= 'f')) {
        classes |= XML_CLASS_HEX;
    }
    return classes;
}

struct ClassTable {
    uint8_t entry[256];
};

constexpr ClassTable make_table() {
    ClassTable table{};
    for (unsigned value = 0; value < 256; ++value) {
        table.entry[value] = class_of(value);
    }
    return table;
}

inline constexpr ClassTable kTable = make_table();

}  // namespace xml_char_class_detail

inline constexpr bool xml_has_class(unsigned char byte, uint8_t classes) {
    return (xml_char_class_detail::kTable.entry[byte] & classes) != 0;
}
inline constexpr bool xml_is_name_char(unsigned char byte) {
    return xml_has_class(byte, XML_CLASS_NAME);
}
inline constexpr bool xml_is_space(unsigned char byte) {
    return xml_has_class(byte, XML_CLASS_SPACE);
}
inline constexpr bool xml_is_digit(unsigned char byte) {
    return xml_has_class(byte, XML_CLASS_DIGIT);
}
inline constexpr bool xml_is_hex_digit(unsigned char byte) {
    return xml_has_class(byte, XML_CLASS_HEX);
}
