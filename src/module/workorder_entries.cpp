// SPDX-License-Identifier: Apache-2.0
#include "module/workorder_entries.h"

#include "generator/signature_generator.h"
#include "module/module_work_order.h"

namespace {

// These two values are the whole answer of the entries that create, free or fill a work order; the
// cause of a failure is not passed on.
constexpr int32_t kWorkOrderOk = 0;
constexpr int32_t kWorkOrderFailed = -1;
constexpr int32_t kWorkOrderQueryValue = 200;

// Null passes through unchanged, which SetWorkOrderTexts relies on.
WorkOrder* as_work_order(void* handle) {
    return static_cast<WorkOrder*>(handle);
}

}  // namespace

extern "C" {

int32_t BRV_CALL WorkOrderQuery(void) noexcept {
    return kWorkOrderQueryValue;
}

int32_t BRV_CALL CreateWorkOrder(void** work_order_out, void* generator) noexcept {
    if (work_order_out == nullptr) {
        return kWorkOrderFailed;
    }
    // The location is known to be valid here, so it is cleared and the host does not keep an old
    // pointer after the failure.
    if (generator == nullptr) {
        *work_order_out = nullptr;
        return kWorkOrderFailed;
    }
    WorkOrder* work_order = work_order_create();
    *work_order_out = work_order;
    if (work_order == nullptr) {
        return kWorkOrderFailed;
    }
    // Attaching comes last, once storage is certain, so a failed creation leaves the generator's
    // earlier work order in place.
    work_order_link_attach(&work_order->link, static_cast<SignatureGenerator*>(generator));
    return kWorkOrderOk;
}

// Takes the handle by value, unlike DestroyGenerator, so the host's variable keeps its old pointer
// and must not be used again.
int32_t BRV_CALL FreeWorkOrder(void* work_order) noexcept {
    if (work_order == nullptr) {
        return kWorkOrderFailed;
    }
    work_order_destroy(as_work_order(work_order));
    return kWorkOrderOk;
}

int32_t BRV_CALL SetWorkOrderTexts(void* work_order, const char* text_1, const char* text_2,
                                   const char* id, const char* text_4) noexcept {
    // The null check on the work order is left to work_order_set_texts.
    return work_order_set_texts(as_work_order(work_order), text_1, text_2, id, text_4)
               ? kWorkOrderOk
               : kWorkOrderFailed;
}

int32_t BRV_CALL WorkOrderHook(uint32_t, uint32_t) noexcept {
    return kWorkOrderOk;
}

// The pointer leads into the work order's own storage and ends with FreeWorkOrder; a later
// SetWorkOrderTexts may replace the text.
const char* BRV_CALL GetWorkOrderId(void* work_order) noexcept {
    return work_order != nullptr ? as_work_order(work_order)->link.id : nullptr;
}

const char* BRV_CALL GetWorkOrderText1(void* work_order) noexcept {
    return work_order != nullptr ? as_work_order(work_order)->text_1 : nullptr;
}

const char* BRV_CALL GetWorkOrderText2(void* work_order) noexcept {
    return work_order != nullptr ? as_work_order(work_order)->text_2 : nullptr;
}

const char* BRV_CALL GetWorkOrderText4(void* work_order) noexcept {
    return work_order != nullptr ? as_work_order(work_order)->text_4 : nullptr;
}

}  // extern "C"
