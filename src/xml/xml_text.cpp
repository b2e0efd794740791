// SPDX-License-Identifier: Apache-2.0
#include "xml/xml_text.h"

#include <cstring>

#include "platform/memory.h"

// Copies and compares byte texts by explicit length, so zero bytes count as data, and measures
// zero-terminated ones.
char* xml_text_copy_n(const char* text, size_t length) {
    // SIZE_MAX + 1 would wrap to 0 and allocate too little.
    if (text == nullptr || length == SIZE_MAX) {
        return nullptr;
    }
    char* copy = static_cast<char*>(mem_alloc(length + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (length != 0) {
        std::memcpy(copy, text, length);
    }
    copy[length] = '\0';
    return copy;
}

bool xml_text_equal_n(const char* a, size_t a_length, const char* b, size_t b_length) {
    if (a_length != b_length) {
        return false;
    }
    // Decided before the null tests, so null and "" compare equal.
    if (a_length == 0) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return std::memcmp(a, b, a_length) == 0;
}

size_t xml_text_length(const char* text) {
    return text == nullptr ? 0 : std::strlen(text);
}
