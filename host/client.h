// The Brivelstone C++ client in one include: load a module (Module), drive
// signature generators (Generator) and attach work orders (WorkOrder).
#pragma once

#include "generator.h"
#include "module.h"
#include "work_order.h"
