// SPDX-License-Identifier: Apache-2.0
// Mapping of internal result codes onto the interface status codes of the
// public header.
#pragma once

#include <cstdint>

#include "brivelstone/module_interface.h"
#include "platform/result_code.h"

// The interface status for an internal `code`: 0, 1, 2, 3 and 4 map to
// 0, 1, 2, 7 and 10; any other code gives the entry's `fallback`.
int32_t map_status(int32_t code, int32_t fallback);
