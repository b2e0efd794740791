// SPDX-License-Identifier: Apache-2.0
// Lookup of elements by paths of names separated by "/", relative to a node:
// "BV_CONFIG/SAMPLE_RATE" takes the node's first child named BV_CONFIG, then
// that child's first child named SAMPLE_RATE. Each step takes the first child
// of that name and never tries a later one. Names compare exactly.
#pragma once

#include "xml/xml_node.h"

// The element the path names. An empty or null path gives `node` itself; a
// trailing "/" names the element before it; an empty step (a leading "/" or
// "//") or a missing element gives null, as does a null node.
const XmlNode* xml_find_path(const XmlNode* node, const char* path);

// The text of the element xml_find_path finds, or null when there is none or
// it has no text. The text belongs to the tree.
const char* xml_path_text(const XmlNode* node, const char* path);
