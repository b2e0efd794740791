// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the XML parser and writer.
//
// Every input is parsed. A tree that parses is written in each of the four
// layouts (declaration on for one) and the text is parsed again, which must
// succeed and give the tree the written bytes stand for. The writer's layout
// is fixed, so a few things change in that trip by design, and the comparison
// allows exactly those:
//   - a text is read back without its leading white space (the parser skips
//     white space after a tag), and a text that is empty or only white space
//     is read back as no text;
//   - an attribute whose value is empty is read back as absent;
//   - texts and values are compared up to their first zero byte (a reference
//     to 0 stores one; the writer stops there);
//   - in the text of an element with children, the line break and the
//     indentation that the writer puts before the first child are read back
//     as part of the text.
// Names are written as stored, so the trip is only checked for trees whose
// names all consist of name characters (a quoted name may hold any byte);
// other trees are still written and re-parsed, without a comparison.
// After each input the thread must hold no more module blocks than before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "xml/xml_char_class.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"
#include "xml/xml_writer.h"

namespace {

[[noreturn]] void fail(const char* what, const char* written) {
    std::fprintf(stderr, "xml_parse_fuzz: %s\nwritten text:\n%s\n", what,
                 written == nullptr ? "(none)" : written);
    std::abort();
}

bool is_plain_name(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    for (const char* at = name; *at != '\0'; ++at) {
        if (!xml_is_name_char(static_cast<unsigned char>(*at))) {
            return false;
        }
    }
    return true;
}

// Parsed trees are at most XML_MAX_DEPTH deep, so recursion is bounded here.
bool names_are_plain(const XmlNode* node) {
    if (!is_plain_name(node->name)) {
        return false;
    }
    for (const XmlAttribute* a = node->attributes; a != nullptr; a = a->next_attribute) {
        if (!is_plain_name(a->name)) {
            return false;
        }
    }
    for (const XmlNode* child = node->first_child; child != nullptr; child = child->next_sibling) {
        if (!names_are_plain(child)) {
            return false;
        }
    }
    return true;
}

struct Layout {
    int declaration;
    int indent;
    int line_breaks;
};

// The text the re-parsed element must carry, or false for no text.
bool expected_text(const XmlNode* original, size_t depth, const Layout& layout, std::string* text) {
    if (original->text == nullptr) {
        return false;
    }
    const char* at = original->text;
    while (*at != '\0' && xml_is_space(static_cast<unsigned char>(*at))) {
        ++at;
    }
    if (*at == '\0') {
        return false;
    }
    *text = at;
    if (original->first_child != nullptr) {
        if (layout.line_breaks != 0) {
            *text += '\n';
        }
        if (layout.indent != 0) {
            text->append(2 * (depth + 1), ' ');
        }
    }
    return true;
}

bool same_tree(const XmlNode* original, const XmlNode* reparsed, size_t depth,
               const Layout& layout) {
    if (std::strcmp(original->name, reparsed->name) != 0) {
        return false;
    }
    const XmlAttribute* b = reparsed->attributes;
    for (const XmlAttribute* a = original->attributes; a != nullptr; a = a->next_attribute) {
        if (a->value[0] == '\0') {
            continue;
        }
        if (b == nullptr || std::strcmp(a->name, b->name) != 0 ||
            std::strcmp(a->value, b->value) != 0) {
            return false;
        }
        b = b->next_attribute;
    }
    if (b != nullptr) {
        return false;
    }
    std::string text;
    if (expected_text(original, depth, layout, &text)) {
        if (reparsed->text == nullptr || text != reparsed->text) {
            return false;
        }
    } else if (reparsed->text != nullptr) {
        return false;
    }
    const XmlNode* c = reparsed->first_child;
    for (const XmlNode* child = original->first_child; child != nullptr;
         child = child->next_sibling) {
        if (c == nullptr || !same_tree(child, c, depth + 1, layout)) {
            return false;
        }
        c = c->next_sibling;
    }
    return c == nullptr;
}

void check_round_trip(const XmlNode* root) {
    const bool comparable = names_are_plain(root);
    const Layout layouts[] = {{0, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const Layout& layout : layouts) {
        char* written =
            xml_write_text_ex(root, layout.declaration, layout.indent, layout.line_breaks);
        if (written == nullptr) {
            fail("the writer gave no text", nullptr);
        }
        XmlNode* reparsed = nullptr;
        const XmlResult result = xml_parse(written, &reparsed);
        if (comparable) {
            if (result != XML_OK) {
                fail("the written text does not parse", written);
            }
            if (!same_tree(root, reparsed, 0, layout)) {
                fail("the written text parses to another tree", written);
            }
        }
        xml_node_destroy(reparsed);
        mem_free(written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t live_before = mem_test_counters().live_blocks;
    XmlNode* root = reinterpret_cast<XmlNode*>(&root);
    const XmlResult result = xml_parse_n(reinterpret_cast<const char*>(data), size, &root);
    if (result == XML_OK) {
        if (root == nullptr) {
            fail("success without a tree", nullptr);
        }
        check_round_trip(root);
    } else if (root != nullptr) {
        fail("a failed parse handed out a tree", nullptr);
    }
    xml_node_destroy(root);
    if (mem_test_counters().live_blocks != live_before) {
        fail("module blocks left allocated", nullptr);
    }
    return 0;
}
