// SPDX-License-Identifier: Apache-2.0
// Loading a signature-generator module by path, as any host does: open the
// library, find NORLModuleQueryInterface, ask for the three tables and check
// their identifier texts and size words.
#pragma once

#include <stdexcept>
#include <string>

#include "brivelstone/module_interface.h"

namespace brivelstone {

// Raised when a module cannot be loaded or is not a signature-generator module.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Module {
public:
    // Loads the module at `path`; throws ModuleError with a plain-words cause.
    static Module load(const std::string& path);

    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    const std::string& path() const { return path_; }
    NORLModuleQueryInterfaceFn query_function() const { return query_; }
    const BaseInterface& base() const { return *base_; }
    const SigGenInterface& siggen() const { return *siggen_; }
    const WorkOrderInterface& workorder() const { return *workorder_; }

private:
    Module(std::string path, void* handle, NORLModuleQueryInterfaceFn query);

    std::string path_;
    void* handle_ = nullptr;
    NORLModuleQueryInterfaceFn query_ = nullptr;
    const BaseInterface* base_ = nullptr;
    const SigGenInterface* siggen_ = nullptr;
    const WorkOrderInterface* workorder_ = nullptr;
};

}  // namespace brivelstone
