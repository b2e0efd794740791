// SPDX-License-Identifier: Apache-2.0
#include "module_handle.h"

namespace brivelstone::python {

// Moves a freshly loaded module into shared, read-only ownership for its several holders.
ModuleHandle load_module(const std::string& path) {
    return std::make_shared<const Module>(Module::load(path));
}

}  // namespace brivelstone::python
