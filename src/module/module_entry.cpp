// SPDX-License-Identifier: Apache-2.0
// The module's only exported symbol.
#include "module/interface_tables.h"
#include "platform/text_compare.h"

extern "C" BRV_EXPORT const void* BRV_CALL NORLModuleQueryInterface(const char* name) noexcept {
    if (name == nullptr) {
        return nullptr;
    }
    // The first two names as the system compares them, "workorder" by ASCII folding.
    if (text_compare_system_nocase(name, BRV_BASE_INTERFACE_NAME) == 0) {
        return &base_interface_table;
    }
    if (text_compare_system_nocase(name, BRV_SIGGEN_INTERFACE_NAME) == 0) {
        return &siggen_interface_table;
    }
    if (text_compare_ascii_nocase(name, BRV_WORKORDER_INTERFACE_NAME) == 0) {
        return &workorder_interface_table;
    }
    return nullptr;
}
