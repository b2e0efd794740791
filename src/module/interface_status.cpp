// SPDX-License-Identifier: Apache-2.0
#include "module/interface_status.h"

// Translates internal result codes into the public status values with one switch; for a code
// outside the five named ones the caller chooses the answer through `fallback`.
int32_t map_status(int32_t code, int32_t fallback) {
    switch (code) {
        case RESULT_OK:
            return STATUS_OK;
        case RESULT_COMPLETE:
            return STATUS_COMPLETE;
        case RESULT_NOT_READY:
            return STATUS_NOT_READY;
        case RESULT_BAD_ARGUMENT:
            return STATUS_BAD_ARGUMENT;
        case RESULT_NO_MEMORY:
            return STATUS_NO_MEMORY;
        default:
            return fallback;
    }
}
