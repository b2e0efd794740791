// SPDX-License-Identifier: Apache-2.0
// Entries of the "workorder" table. They return 0 for success and -1 for
// failure and take no error report.
#pragma once

#include <cstdint>

#include "brivelstone/module_interface.h"

extern "C" {
// 200, a constant the host gives its own meaning.
int32_t BRV_CALL WorkOrderQuery(void) noexcept;
// A new work order attached to `generator`, replacing (and unlinking) any
// earlier one, which stays the host's. -1 for a null location or generator,
// or when no storage can be had (the location then receives null).
int32_t BRV_CALL CreateWorkOrder(void** work_order_out, void* generator) noexcept;
// Detaches the work order from its generator and releases it; -1 for null.
int32_t BRV_CALL FreeWorkOrder(void* work_order) noexcept;
// Copies each non-null, non-empty text into its field. -1, changing nothing,
// for a null work order, a text above 64 KiB or a copy without storage.
int32_t BRV_CALL SetWorkOrderTexts(void* work_order, const char* text_1, const char* text_2,
                                   const char* id, const char* text_4) noexcept;
// Ignores its arguments and returns 0.
int32_t BRV_CALL WorkOrderHook(uint32_t ignored_1, uint32_t ignored_2) noexcept;
// The stored text (owned by the work order), or null.
const char* BRV_CALL GetWorkOrderId(void* work_order) noexcept;
const char* BRV_CALL GetWorkOrderText1(void* work_order) noexcept;
const char* BRV_CALL GetWorkOrderText2(void* work_order) noexcept;
const char* BRV_CALL GetWorkOrderText4(void* work_order) noexcept;
}
