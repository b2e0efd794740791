// SPDX-License-Identifier: Apache-2.0
#include "module/module_work_order.h"

#include <cstring>

#include "platform/memory.h"
#include "xml/xml_char_data.h"

namespace {

// Creates, fills and releases the record that holds a work order's four texts. Setting texts takes
// two passes over parallel arrays: the first checks and copies the arguments, the second either
// stores the copies or frees them all. A refused call therefore changes no field.
constexpr size_t kTextCount = 4;
// Must match the position of id in both the texts and fields arrays below.
constexpr size_t kIdentifierIndex = 2;  // the one text written into the result document

// Length of `text`, or kMaxWorkOrderTextBytes + 1 when it is longer; reads at
// most that many bytes.
size_t bounded_length(const char* text) {
    size_t length = 0;
    while (length <= kMaxWorkOrderTextBytes && text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // namespace

WorkOrder* work_order_create() {
    auto* work_order = mem_alloc_n<WorkOrder>(1);
    if (work_order != nullptr) {
        *work_order = WorkOrder{};
    }
    return work_order;
}

void work_order_destroy(WorkOrder* work_order) {
    if (work_order == nullptr) {
        return;
    }
    // Comes before the frees because the generator points at the link inside this record.
    work_order_link_detach(&work_order->link);
    mem_free(work_order->link.id);
    mem_free(work_order->text_4);
    mem_free(work_order->text_2);
    mem_free(work_order->text_1);
    mem_free(work_order);
}

bool work_order_set_texts(WorkOrder* work_order, const char* text_1, const char* text_2,
                          const char* id, const char* text_4) {
    if (work_order == nullptr) {
        return false;
    }
    const char* const texts[kTextCount] = {text_1, text_2, id, text_4};
    char** const fields[kTextCount] = {&work_order->text_1, &work_order->text_2,
                                       &work_order->link.id, &work_order->text_4};
    // Starts as nulls so that the failure path can free every slot, including those never reached.
    char* copies[kTextCount] = {};
    // Copy everything first, so that a failure can leave the old texts intact.
    bool ok = true;
    for (size_t i = 0; i < kTextCount && ok; ++i) {
        // The slot stays null, which the second pass takes as "keep the old text", so this call
        // cannot clear a text.
        if (texts[i] == nullptr || texts[i][0] == '\0') {
            continue;
        }
        const size_t length = bounded_length(texts[i]);
        // The length test goes first, so the XML check sees only a terminated identifier within
        // the limit.
        if (length > kMaxWorkOrderTextBytes ||
            (i == kIdentifierIndex && !xml_text_is_char_data(texts[i]))) {
            ok = false;
            break;
        }
        copies[i] = mem_alloc_n<char>(length + 1);
        if (copies[i] == nullptr) {
            ok = false;
            break;
        }
        std::memcpy(copies[i], texts[i], length + 1);
    }
    for (size_t i = 0; i < kTextCount; ++i) {
        if (!ok) {
            mem_free(copies[i]);
        } else if (copies[i] != nullptr) {
            // Pointers to the old text handed out earlier become invalid here.
            mem_free(*fields[i]);
            *fields[i] = copies[i];
        }
    }
    return ok;
}
