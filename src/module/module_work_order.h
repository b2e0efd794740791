// SPDX-License-Identifier: Apache-2.0
// A work order: four host texts, one of which (the identifier) is written
// into the result document of the generator it is attached to.
#pragma once

#include <cstddef>

#include "brivelstone/module_interface.h"
#include "generator/work_order_link.h"

// Longest text SetWorkOrderTexts takes; a longer one refuses the whole call.
inline constexpr size_t kMaxWorkOrderTextBytes = BRV_MAX_WORK_ORDER_TEXT_BYTES;

struct WorkOrder {
    char* text_1;        // stored and handed back only; owned, or null
    char* text_2;        // stored and handed back only; owned, or null
    WorkOrderLink link;  // link.id: the identifier (owned, or null); link.generator: the attachment
    char* text_4;        // stored and handed back only; owned, or null
};

// A new work order with every text null, attached to nothing; null when no
// storage can be had.
WorkOrder* work_order_create();

// Detaches the work order from its generator and releases its texts and the
// record. Null is allowed.
void work_order_destroy(WorkOrder* work_order);

// Replaces each text given non-null and non-empty by a copy; the others stay.
// All or nothing: a text longer than kMaxWorkOrderTextBytes, an identifier
// that XML cannot carry (xml_text_is_char_data; it is written into the result
// document as it is), or a copy that cannot get storage, leaves every text as
// it was and returns false. The other three texts are only stored and handed
// back, so any bytes will do for them.
bool work_order_set_texts(WorkOrder* work_order, const char* text_1, const char* text_2,
                          const char* id, const char* text_4);
