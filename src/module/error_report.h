// SPDX-License-Identifier: Apache-2.0
// Filling the host's ErrorReport (declared in the public header).
#pragma once

#include <cstdint>

#include "brivelstone/module_interface.h"

// Stores status and code; copies at most 255 bytes of `message` (null leaves
// the message empty) and always NUL-terminates. A null report does nothing.
void error_report_set(ErrorReport* report, int32_t status, int32_t code, const char* message);

// Sets status and code to 0 and the message to empty text. Null does nothing.
void error_report_clear(ErrorReport* report);
