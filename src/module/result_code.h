// Internal result codes of the generator and engine operations, and their
// mapping onto the interface status codes of the public header.
#pragma once

#include <cstdint>

#include "brivelstone/module_interface.h"

enum ResultCode : int32_t {
    RESULT_OK = 0,            // success
    RESULT_COMPLETE = 1,      // the fingerprint has all the audio it needs
    RESULT_NOT_READY = 2,     // the fingerprint cannot be produced (yet)
    RESULT_BAD_ARGUMENT = 3,  // an argument is missing or out of range
    RESULT_NO_MEMORY = 4,     // no storage could be obtained
};

// The interface status for an internal `code`: 0, 1, 2, 3 and 4 map to
// 0, 1, 2, 7 and 10; any other code gives the entry's `fallback`.
int32_t map_status(int32_t code, int32_t fallback);
