// SPDX-License-Identifier: Apache-2.0
// A loaded module shared by everything made from it: generators and running
// calls keep it loaded while Python code drops its last reference.
#pragma once

#include <brivelstone/host/module.h>

#include <memory>
#include <string>

namespace brivelstone::python {

using ModuleHandle = std::shared_ptr<const Module>;

// Loads the module at `path` through its tables (brivelstone::Module::load).
ModuleHandle load_module(const std::string& path);

// What Python holds of a loaded module (brivelstone.Module).
struct LoadedModule {
    ModuleHandle handle;
};

}  // namespace brivelstone::python
