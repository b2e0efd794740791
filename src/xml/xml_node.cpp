// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_node.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/number_format.h"

namespace {

// Builds, searches, edits and frees a tree of named nodes, each with optional text, a singly
// linked child list and a singly linked attribute list. A node owns its strings, attributes and
// children, so destroying it releases everything below it. Tail pointers let an append run without
// walking the list, and every edit must keep them in step. Setting an attribute drops the one of
// the same name and puts the new one at the end. The xml_add functions take the status of the step
// before and add nothing once it is a failure, so calls can be chained and only the last result
// tested.
bool name_is_usable(const char* name, size_t length) {
    return name != nullptr && length != 0 && name[0] != '\0';
}

bool attribute_has_name(const XmlAttribute* attribute, const char* name, size_t length) {
    return xml_text_equal_n(attribute->name, xml_text_length(attribute->name), name, length);
}

// Frees one node's own storage; its children must already be gone.
void release_node_storage(XmlNode* node) {
    XmlAttribute* attribute = node->attributes;
    while (attribute != nullptr) {
        // The link is read first, because the attribute holding it is freed on the next line.
        XmlAttribute* next = attribute->next_attribute;
        xml_attribute_destroy(attribute);
        attribute = next;
    }
    mem_free(node->name);
    mem_free(node->text);
    mem_free(node);
}

}  // namespace

XmlNode* xml_node_create(const char* name, const char* text) {
    return xml_node_create_n(name, xml_text_length(name), text, xml_text_length(text));
}

// Gives null for an unusable name or when storage runs out; whatever was obtained up to then is
// freed, so the caller has nothing to release.
XmlNode* xml_node_create_n(const char* name, size_t name_length, const char* text,
                           size_t text_length) {
    if (!name_is_usable(name, name_length)) {
        return nullptr;
    }
    auto* node = mem_alloc_n<XmlNode>(1);
    if (node == nullptr) {
        return nullptr;
    }
    *node = XmlNode{};
    node->name = xml_text_copy_n(name, name_length);
    if (node->name == nullptr) {
        mem_free(node);
        return nullptr;
    }
    // A text that is empty or starts with a NUL leaves node->text null, the same as no text at
    // all.
    if (text != nullptr && text_length != 0 && text[0] != '\0') {
        node->text = xml_text_copy_n(text, text_length);
        if (node->text == nullptr) {
            mem_free(node->name);
            mem_free(node);
            return nullptr;
        }
    }
    return node;
}

// Expects a node that is in no parent's list: the parent's child links are not touched here, so a
// node still attached must go through xml_node_detach_child.
void xml_node_destroy(XmlNode* node) {
    if (node == nullptr) {
        return;
    }
    // The nodes still to release form a stack linked through next_sibling.
    // A node with children stays on the stack below its first child, whose
    // next_sibling is pointed back at it; the node's child list advances past
    // that child. Each node is pushed once and freed once: linear time,
    // constant extra storage, no recursion.
    node->next_sibling = nullptr;
    XmlNode* pending = node;
    while (pending != nullptr) {
        XmlNode* current = pending;
        XmlNode* child = current->first_child;
        if (child != nullptr) {
            // The parent takes over the link to the remaining children before the child's own link
            // is overwritten; in the other order they would be lost. For a root R with children A
            // and B, the nodes are freed in the order A, B, R.
            current->first_child = child->next_sibling;
            child->next_sibling = current;
            pending = child;
            continue;
        }
        pending = current->next_sibling;
        release_node_storage(current);
    }
}

// Clears the caller's pointer after the destruction, so a repeated call does nothing.
void xml_node_release(XmlNode** location) {
    if (location == nullptr || *location == nullptr) {
        return;
    }
    xml_node_destroy(*location);
    *location = nullptr;
}

const char* xml_node_name(const XmlNode* node) {
    return node == nullptr ? nullptr : node->name;
}

const char* xml_node_text(const XmlNode* node) {
    return node == nullptr ? nullptr : node->text;
}

size_t xml_node_child_count(const XmlNode* node) {
    size_t count = 0;
    for (const XmlNode* child = node == nullptr ? nullptr : node->first_child; child != nullptr;
         child = child->next_sibling) {
        ++count;
    }
    return count;
}

// Walks the list from its start, so a loop over all indexes takes quadratic time. An index at or
// past the child count gives null.
XmlNode* xml_node_child_at(const XmlNode* node, size_t index) {
    XmlNode* child = node == nullptr ? nullptr : node->first_child;
    while (child != nullptr && index != 0) {
        child = child->next_sibling;
        --index;
    }
    return child;
}

size_t xml_node_attribute_count(const XmlNode* node) {
    size_t count = 0;
    for (const XmlAttribute* attribute = node == nullptr ? nullptr : node->attributes;
         attribute != nullptr; attribute = attribute->next_attribute) {
        ++count;
    }
    return count;
}

namespace {

// Positions follow list order. Setting an existing attribute again moves it to the end, so an
// index may name a different attribute after an edit.
const XmlAttribute* attribute_at(const XmlNode* node, size_t index) {
    const XmlAttribute* attribute = node == nullptr ? nullptr : node->attributes;
    while (attribute != nullptr && index != 0) {
        attribute = attribute->next_attribute;
        --index;
    }
    return attribute;
}

}  // namespace

const char* xml_node_attribute_name(const XmlNode* node, size_t index) {
    const XmlAttribute* attribute = attribute_at(node, index);
    return attribute == nullptr ? nullptr : attribute->name;
}

const char* xml_node_attribute_value(const XmlNode* node, size_t index) {
    const XmlAttribute* attribute = attribute_at(node, index);
    return attribute == nullptr ? nullptr : attribute->value;
}

XmlNode* xml_node_find_child(const XmlNode* node, const char* name) {
    return xml_node_find_child_n(node, name, xml_text_length(name));
}

// Looks at direct children only and returns the first match in list order; the node stays owned by
// the tree.
XmlNode* xml_node_find_child_n(const XmlNode* node, const char* name, size_t length) {
    if (node == nullptr || !name_is_usable(name, length)) {
        return nullptr;
    }
    for (XmlNode* child = node->first_child; child != nullptr; child = child->next_sibling) {
        if (xml_text_equal_n(child->name, xml_text_length(child->name), name, length)) {
            return child;
        }
    }
    return nullptr;
}

// Takes ownership of the text, which must therefore be releasable with mem_free; null clears it.
// On XML_BAD_ARGUMENT the caller still owns it.
XmlResult xml_node_set_text(XmlNode* node, char* text) {
    if (node == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    // Handing back the pointer already held must not free it, or the node would keep a dangling
    // text.
    if (node->text != text) {
        mem_free(node->text);
        node->text = text;
    }
    return XML_OK;
}

// Silently refuses a child that already has a parent or a sibling link, so that one node cannot
// end up in two lists. After a refusal the child still belongs to the caller.
void xml_node_append_child(XmlNode* parent, XmlNode* child) {
    if (parent == nullptr || child == nullptr || child == parent || child->parent != nullptr ||
        child->next_sibling != nullptr) {
        return;
    }
    if (parent->last_child == nullptr) {
        parent->first_child = child;
    } else {
        parent->last_child->next_sibling = child;
    }
    parent->last_child = child;
    child->parent = parent;
}

// With destroy equal to 0 the child and its whole subtree pass to the caller. A child that is not
// in this parent's list is left untouched, and is not destroyed either.
void xml_node_detach_child(XmlNode* parent, XmlNode* child, int destroy) {
    if (parent == nullptr || child == nullptr) {
        return;
    }
    XmlNode* previous = nullptr;
    for (XmlNode* current = parent->first_child; current != nullptr;
         previous = current, current = current->next_sibling) {
        if (current != child) {
            continue;
        }
        if (previous == nullptr) {
            parent->first_child = child->next_sibling;
        } else {
            previous->next_sibling = child->next_sibling;
        }
        // The tail steps back to the predecessor, or to null when the only child goes, which is
        // what xml_node_append_child tests for an empty list.
        if (parent->last_child == child) {
            parent->last_child = previous;
        }
        // Both links are cleared because xml_node_append_child refuses a node that has either one
        // set.
        child->next_sibling = nullptr;
        child->parent = nullptr;
        if (destroy != 0) {
            xml_node_destroy(child);
        }
        return;
    }
}

XmlResult xml_node_set_attribute(XmlNode* node, const char* name, const char* value) {
    return xml_node_set_attribute_n(node, name, xml_text_length(name), value,
                                    xml_text_length(value));
}

XmlResult xml_node_set_attribute_n(XmlNode* node, const char* name, size_t name_length,
                                   const char* value, size_t value_length) {
    if (node == nullptr || !name_is_usable(name, name_length)) {
        return XML_BAD_ARGUMENT;
    }
    // An empty value means removal, and removing a name the node does not have still gives XML_OK.
    if (value == nullptr || value_length == 0) {
        xml_node_remove_attribute(node, name, name_length);
        return XML_OK;
    }
    // The replacement is built before the old attribute is removed, so running out of storage
    // leaves the node as it was.
    XmlAttribute* attribute = xml_attribute_create(name, name_length, value, value_length);
    if (attribute == nullptr) {
        return XML_NO_MEMORY;
    }
    return xml_node_append_attribute(node, attribute);
}

// Ownership of value follows the result: with XML_OK the node has it, with XML_NO_MEMORY it has
// been freed, and with XML_BAD_ARGUMENT it is still the caller's. Unlike xml_node_set_attribute_n,
// an empty but non-null value is stored, not taken as removal.
XmlResult xml_node_set_attribute_owned(XmlNode* node, const char* name, size_t name_length,
                                       char* value) {
    if (node == nullptr || !name_is_usable(name, name_length)) {
        return XML_BAD_ARGUMENT;
    }
    if (value == nullptr) {
        xml_node_remove_attribute(node, name, name_length);
        return XML_OK;
    }
    XmlAttribute* attribute = xml_attribute_create_owned(name, name_length, value);
    if (attribute == nullptr) {
        // xml_attribute_create_owned does not free the value when it fails, so it is released
        // here.
        mem_free(value);
        return XML_NO_MEMORY;
    }
    return xml_node_append_attribute(node, attribute);
}

// Takes over the attribute on XML_OK. It must not already be in this node's list, since the
// removal by name would free it before it is linked.
XmlResult xml_node_append_attribute(XmlNode* node, XmlAttribute* attribute) {
    if (node == nullptr || attribute == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    xml_node_remove_attribute(node, attribute->name, xml_text_length(attribute->name));
    attribute->next_attribute = nullptr;
    if (node->last_attribute == nullptr) {
        node->attributes = attribute;
    } else {
        node->last_attribute->next_attribute = attribute;
    }
    node->last_attribute = attribute;
    return XML_OK;
}

// Stops at the first match, which is enough because xml_node_append_attribute keeps names unique
// within a node.
void xml_node_remove_attribute(XmlNode* node, const char* name, size_t name_length) {
    if (node == nullptr || name == nullptr || name_length == 0) {
        return;
    }
    XmlAttribute* previous = nullptr;
    for (XmlAttribute* current = node->attributes; current != nullptr;
         previous = current, current = current->next_attribute) {
        if (!attribute_has_name(current, name, name_length)) {
            continue;
        }
        if (previous == nullptr) {
            node->attributes = current->next_attribute;
        } else {
            previous->next_attribute = current->next_attribute;
        }
        // Without this step the next append would write through a freed tail.
        if (node->last_attribute == current) {
            node->last_attribute = previous;
        }
        xml_attribute_destroy(current);
        return;
    }
}

XmlAttribute* xml_attribute_create(const char* name, size_t name_length, const char* value,
                                   size_t value_length) {
    if (!name_is_usable(name, name_length)) {
        return nullptr;
    }
    // A null value becomes an allocated empty text, because xml_attribute_create_owned refuses
    // null.
    char* value_copy =
        value == nullptr ? xml_text_copy_n("", 0) : xml_text_copy_n(value, value_length);
    if (value_copy == nullptr) {
        return nullptr;
    }
    XmlAttribute* attribute = xml_attribute_create_owned(name, name_length, value_copy);
    if (attribute == nullptr) {
        mem_free(value_copy);
    }
    return attribute;
}

// Copies the name but adopts the value, and only on success; after a null return the value still
// belongs to the caller.
XmlAttribute* xml_attribute_create_owned(const char* name, size_t name_length, char* value) {
    if (!name_is_usable(name, name_length) || value == nullptr) {
        return nullptr;
    }
    auto* attribute = mem_alloc_n<XmlAttribute>(1);
    if (attribute == nullptr) {
        return nullptr;
    }
    attribute->name = xml_text_copy_n(name, name_length);
    if (attribute->name == nullptr) {
        mem_free(attribute);
        return nullptr;
    }
    attribute->value = value;
    attribute->next_attribute = nullptr;
    return attribute;
}

void xml_attribute_destroy(XmlAttribute* attribute) {
    if (attribute == nullptr) {
        return;
    }
    mem_free(attribute->name);
    mem_free(attribute->value);
    mem_free(attribute);
}

// Passes an earlier failure on unchanged. A null or empty value removes the attribute, as in
// xml_node_set_attribute_n.
XmlResult xml_add_attribute(XmlNode* node, XmlResult status, const char* name, const char* value) {
    if (status != XML_OK) {
        return status;
    }
    return xml_node_set_attribute(node, name, value);
}

XmlResult xml_add_attribute_int(XmlNode* node, XmlResult status, const char* name, int32_t number) {
    char text[kNumberTextSize];
    number_format_int(number, text, sizeof text);
    return xml_add_attribute(node, status, name, text);
}

// Writes child_out only on success, so after a failure the caller's variable keeps its former
// content. The parent owns the new child.
XmlResult xml_add_child(XmlNode* parent, XmlResult status, const char* name, const char* text,
                        XmlNode** child_out) {
    if (status != XML_OK) {
        return status;
    }
    if (parent == nullptr) {
        return XML_BAD_ARGUMENT;
    }
    XmlNode* child = xml_node_create(name, text);
    if (child == nullptr) {
        return XML_NO_MEMORY;
    }
    // A newly created node has neither parent nor sibling, so this append cannot be refused.
    xml_node_append_child(parent, child);
    if (child_out != nullptr) {
        *child_out = child;
    }
    return XML_OK;
}

XmlResult xml_add_child_int(XmlNode* parent, XmlResult status, const char* name, int32_t number,
                            XmlNode** child_out) {
    char text[kNumberTextSize];
    number_format_int(number, text, sizeof text);
    return xml_add_child(parent, status, name, text, child_out);
}
