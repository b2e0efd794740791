// SPDX-License-Identifier: Apache-2.0
// The Brivelstone C++ client in one include: load a module (Module), drive
// signature generators (Generator), attach work orders (WorkOrder) and read
// the figures of a result (parse_result).
#pragma once

#include "brivelstone/host/generator.h"
#include "brivelstone/host/module.h"
#include "brivelstone/host/result.h"
#include "brivelstone/host/work_order.h"
