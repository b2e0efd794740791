// SPDX-License-Identifier: Apache-2.0
// The Brivelstone C++ client in one include: load a module (Module), drive
// signature generators (Generator), attach work orders (WorkOrder), read
// the figures of a result (parse_result) and check texts meant for the result
// document (xml_text_problem).
#pragma once

#include "brivelstone/host/generator.h"
#include "brivelstone/host/module.h"
#include "brivelstone/host/result.h"
#include "brivelstone/host/work_order.h"
#include "brivelstone/host/xml_text.h"
