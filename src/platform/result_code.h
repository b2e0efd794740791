// SPDX-License-Identifier: Apache-2.0
// Internal result codes of the generator and engine operations.
#pragma once

#include <cstdint>

enum ResultCode : int32_t {
    RESULT_OK = 0,            // success
    RESULT_COMPLETE = 1,      // the fingerprint has all the audio it needs
    RESULT_NOT_READY = 2,     // the fingerprint cannot be produced (yet)
    RESULT_BAD_ARGUMENT = 3,  // an argument is missing or out of range
    RESULT_NO_MEMORY = 4,     // no storage could be obtained
};
