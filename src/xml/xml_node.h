// SPDX-License-Identifier: Apache-2.0
// The document tree: element nodes with attributes and one text each.
//
// A document is its root node; releasing the root releases everything below
// it. A node owns its name, its text, its attributes (with their texts) and
// its children (with their subtrees). All storage comes from mem_alloc, and
// buffers handed over to a node (xml_node_set_text,
// xml_node_set_attribute_owned) must come from there too, because the node
// releases them with mem_free.
//
// The list links (first_child, next_sibling, last_child, parent, attributes,
// last_attribute) are kept consistent by the operations below; change them
// only through those operations. The tails make appending constant-time and
// the parent links let the writer walk a tree of any depth without recursion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/xml_result.h"
#include "xml/xml_text.h"

struct XmlAttribute {
    char* name;                    // owned, non-empty
    char* value;                   // owned, never null
    XmlAttribute* next_attribute;  // next attribute of the same element, or null
};

struct XmlNode {
    char* name;                    // owned; non-empty in every node made by xml_node_create(_n)
    char* text;                    // owned, or null when the element has no text
    XmlAttribute* attributes;      // first attribute, in the order added, or null
    XmlNode* first_child;          // first child, in the order appended, or null
    XmlNode* next_sibling;         // next node of the parent's child list, or null
    XmlNode* last_child;           // tail of the child list, or null
    XmlAttribute* last_attribute;  // tail of the attribute list, or null
    XmlNode* parent;               // the node whose child list holds this one, or null
};

// --- Creating and releasing ---

// xml_node_create_n with both lengths counted up to the terminating zero (a
// null text counts as length 0).
XmlNode* xml_node_create(const char* name, const char* text);

// A new unattached node named by a copy of name_length bytes of `name`, with a
// copy of text_length bytes of `text` as its text when the text is non-null,
// non-empty and does not start with a zero byte (otherwise no text). Null for
// a null or empty name or one starting with a zero byte, and when storage
// runs out (then nothing stays allocated).
XmlNode* xml_node_create_n(const char* name, size_t name_length, const char* text,
                           size_t text_length);

// Releases the node with its texts, attributes and whole subtree; null is
// allowed. Works without recursion, so trees of any depth can be released.
// A node still linked into a parent's list must be detached first.
void xml_node_destroy(XmlNode* node);

// Destroys the node held at `location` and sets the location to null; does
// nothing for a null location or one holding null.
void xml_node_release(XmlNode** location);

// --- Reading (a null node gives null or 0) ---

const char* xml_node_name(const XmlNode* node);
const char* xml_node_text(const XmlNode* node);
size_t xml_node_child_count(const XmlNode* node);
// The child at 0-based `index`, or null when index is not below the count.
XmlNode* xml_node_child_at(const XmlNode* node, size_t index);
size_t xml_node_attribute_count(const XmlNode* node);
const char* xml_node_attribute_name(const XmlNode* node, size_t index);
const char* xml_node_attribute_value(const XmlNode* node, size_t index);

// xml_node_find_child_n with the length counted up to the terminating zero.
XmlNode* xml_node_find_child(const XmlNode* node, const char* name);
// The first direct child whose name equals the `length` bytes of `name`
// exactly (letter case included); null when there is none, and null without
// searching for a null node or name, a length of 0 or a name starting with a
// zero byte.
XmlNode* xml_node_find_child_n(const XmlNode* node, const char* name, size_t length);

// --- Changing ---

// Replaces the node's text by the mem_alloc'd buffer `text`, which the node
// takes over (null leaves the node without text); the old text is released.
// A null node gives XML_BAD_ARGUMENT and the buffer stays with the caller.
XmlResult xml_node_set_text(XmlNode* node, char* text);

// Appends `child` at the end of the parent's child list. Does nothing when
// either is null, when child is parent, or when child is already linked into
// a list (it has a parent or a next sibling). The child must not be an
// ancestor of parent.
void xml_node_append_child(XmlNode* parent, XmlNode* child);

// Unlinks `child` (found by identity) from the parent's child list and, when
// `destroy` is non-zero, destroys it. Does nothing when child is not a child
// of parent or an argument is null.
void xml_node_detach_child(XmlNode* parent, XmlNode* child, int destroy);

// xml_node_set_attribute_n with both lengths counted up to the terminating zero.
XmlResult xml_node_set_attribute(XmlNode* node, const char* name, const char* value);

// Sets attribute `name` to a copy of `value`; an existing attribute of that
// name is removed first, so the attribute ends up last. A null or empty value
// only removes the attribute. XML_BAD_ARGUMENT for a null node or a null,
// empty or zero-led name; XML_NO_MEMORY (nothing changed) when storage runs out.
XmlResult xml_node_set_attribute_n(XmlNode* node, const char* name, size_t name_length,
                                   const char* value, size_t value_length);

// As xml_node_set_attribute_n, but the tree takes over the mem_alloc'd
// `value` buffer itself. A null value removes the attribute. The buffer stays
// with the caller only when the result is XML_BAD_ARGUMENT; with
// XML_NO_MEMORY it has been released.
XmlResult xml_node_set_attribute_owned(XmlNode* node, const char* name, size_t name_length,
                                       char* value);

// Removes the first attribute with an equal name, then links `attribute` at
// the end of the list (the node takes it over). XML_BAD_ARGUMENT when either
// is null.
XmlResult xml_node_append_attribute(XmlNode* node, XmlAttribute* attribute);

// Removes and releases the first attribute whose name equals the
// name_length bytes of `name`; nothing happens when there is none.
void xml_node_remove_attribute(XmlNode* node, const char* name, size_t name_length);

// Single attribute records: copies of both texts, or a copy of the name and
// the taken-over value buffer. Null when storage runs out (the owned variant
// then leaves the value with the caller) or the name is null or empty.
XmlAttribute* xml_attribute_create(const char* name, size_t name_length, const char* value,
                                   size_t value_length);
XmlAttribute* xml_attribute_create_owned(const char* name, size_t name_length, char* value);
void xml_attribute_destroy(XmlAttribute* attribute);

// --- Chained adding ---
// Each operation takes the result of the previous one as `status`: a non-zero
// status is returned unchanged and nothing is done, so a series of additions
// is tested once at the end.

XmlResult xml_add_attribute(XmlNode* node, XmlResult status, const char* name, const char* value);
XmlResult xml_add_attribute_int(XmlNode* node, XmlResult status, const char* name, int32_t number);
// Creates a child with xml_node_create (name, text) and appends it; the new
// node goes to child_out when that is non-null (untouched on failure). A null
// parent gives XML_BAD_ARGUMENT; a node that cannot be created (no storage,
// or a null or empty name) gives XML_NO_MEMORY.
XmlResult xml_add_child(XmlNode* parent, XmlResult status, const char* name, const char* text,
                        XmlNode** child_out);
XmlResult xml_add_child_int(XmlNode* parent, XmlResult status, const char* name, int32_t number,
                            XmlNode** child_out);
