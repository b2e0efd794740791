// SPDX-License-Identifier: Apache-2.0
// The Brivelstone C++ client in one include: load a module (Module), drive
// signature generators (Generator) and attach work orders (WorkOrder).
#pragma once

#include "brivelstone/host/generator.h"
#include "brivelstone/host/module.h"
#include "brivelstone/host/work_order.h"
