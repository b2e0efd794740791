// SPDX-License-Identifier: Apache-2.0
// A compact, readable text form of a tree, so that tests compare a whole tree
// with one expectation and a failure shows the difference:
//   name[attr="value" ...]="text"(child child ...)
// Each part after the name appears only when present. Bytes outside 0x20..0x7E
// and the characters \ and " are written as \xHH escapes. A null tree is "null".
#pragma once

#include <cstdio>
#include <string>

#include "xml/xml_node.h"

inline std::string tree_quote(const char* text) {
    std::string out = "\"";
    for (const char* at = text; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x20 || byte > 0x7E || byte == '\\' || byte == '"') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

inline std::string tree_text(const XmlNode* node) {
    if (node == nullptr) {
        return "null";
    }
    std::string out = node->name == nullptr ? "(unnamed)" : node->name;
    if (node->attributes != nullptr) {
        out += "[";
        for (const XmlAttribute* a = node->attributes; a != nullptr; a = a->next_attribute) {
            out += a->name;
            out += "=" + tree_quote(a->value);
            if (a->next_attribute != nullptr) {
                out += " ";
            }
        }
        out += "]";
    }
    if (node->text != nullptr) {
        out += "=" + tree_quote(node->text);
    }
    if (node->first_child != nullptr) {
        out += "(";
        for (const XmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
            out += tree_text(c);
            if (c->next_sibling != nullptr) {
                out += " ";
            }
        }
        out += ")";
    }
    return out;
}
