// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_path.h"

#include <cstring>

// Walks down the tree one path step per pass, each searching only the direct children of the node
// reached so far; xml_path_text reads the text of the node found.
const XmlNode* xml_find_path(const XmlNode* node, const char* path) {
    const XmlNode* current = node;
    while (current != nullptr) {
        if (path == nullptr || path[0] == '\0') {
            return current;
        }
        const char* slash = std::strchr(path, '/');
        if (slash == nullptr) {
            return xml_node_find_child(current, path);
        }
        current = xml_node_find_child_n(current, path, static_cast<size_t>(slash - path));
        // A trailing "/" leaves an empty path, so the next pass returns current.
        path = slash + 1;
    }
    return nullptr;
}

const char* xml_path_text(const XmlNode* node, const char* path) {
    return xml_node_text(xml_find_path(node, path));
}
