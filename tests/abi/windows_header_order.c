/* SPDX-License-Identifier: Apache-2.0 */
/* A Windows host may include <windows.h> before the module's header; winnt.h
 * then owns STATUS_NO_MEMORY. This must compile, with the BRV_ name meaning
 * the module's status. Built (not run) by Windows builds. */
#include <windows.h>

#include "brivelstone/module_interface.h"

BRV_STATIC_ASSERT(BRV_STATUS_NO_MEMORY == 10, "the module's out-of-storage status");
BRV_STATIC_ASSERT(STATUS_OK == 0 && STATUS_BAD_ARGUMENT == 7,
                  "the other statuses keep their names");

int windows_header_order_is_out_of_storage(int32_t status);
int windows_header_order_is_out_of_storage(int32_t status) {
    return status == BRV_STATUS_NO_MEMORY;
}
