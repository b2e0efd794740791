// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/module.h"

#include <cstring>
#include <type_traits>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace brivelstone {
namespace {

// Loads a module library, finds its single query function and uses that to obtain three interface
// tables, refusing a library whose tables do not match what this host was built for. Module::load
// runs these steps in order and wraps the handle in a Module as soon as the query function is
// known, so later failures close the library by themselves. The Module then owns the library
// handle, and moving it hands over handle and tables together. Code that uses the tables must
// finish before the Module is destroyed or assigned over.
void* open_library(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        error = "cannot load (error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(handle);
#else
    // RTLD_NOW resolves symbols during loading, so an unresolved one fails here and not at a later
    // call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears the pending error when read, so its result is kept and not asked for
        // twice.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot load";
        // dlerror names the file itself; the caller names it once already.
        if (error.rfind(path + ": ", 0) == 0)
            error.erase(0, path.size() + 2);
    }
    return handle;
#endif
}

// Accepts null so that the destructor and the move assignment can call it on a moved-from Module.
void close_library(void* handle) {
    if (handle == nullptr) {
        return;
    }
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

NORLModuleQueryInterfaceFn find_query_function(void* handle) {
#if defined(_WIN32)
    FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(handle), BRV_QUERY_FUNCTION_NAME);
    return reinterpret_cast<NORLModuleQueryInterfaceFn>(reinterpret_cast<void (*)()>(symbol));
#else
    void* symbol = dlsym(handle, BRV_QUERY_FUNCTION_NAME);
    NORLModuleQueryInterfaceFn function = nullptr;
    // The address is copied bit by bit because C++ does not guarantee a cast from an object
    // pointer to a function pointer. That needs both kinds to have the same size, which is checked
    // at compile time.
    static_assert(sizeof(function) == sizeof(symbol));
    std::memcpy(&function, &symbol, sizeof(function));
    return function;
#endif
}

// The table for `name`, checked for its identifier text and, for the working
// tables, its size word.
template <typename Table>
const Table* query_table(const std::string& path, NORLModuleQueryInterfaceFn query,
                         const char* name, const char* identifier) {
    const auto* table = static_cast<const Table*>(query(name));
    if (table == nullptr) {
        throw ModuleError(path + ": not a signature-generator module (no \"" + name +
                          "\" interface)");
    }
    const char* found = table->header.identifier;
    // The identifier is compared before the size word is read, so a table of another kind is
    // reported as such and not as a size mismatch.
    if (found == nullptr || std::strcmp(found, identifier) != 0) {
        throw ModuleError(path + ": not a signature-generator module (\"" + name +
                          "\" interface has identifier \"" + (found ? found : "(none)") +
                          "\", expected \"" + identifier + "\")");
    }
    // The base table is exempt, and the size test is not even compiled for it.
    if constexpr (!std::is_same_v<Table, BaseInterface>) {
        // Both larger and smaller tables are refused, since the host reads entries at the offsets
        // of its own struct.
        if (table->table_size != sizeof(Table)) {
            throw ModuleError(path + ": the \"" + name + "\" interface is " +
                              std::to_string(table->table_size) + " bytes, this host expects " +
                              std::to_string(sizeof(Table)));
        }
    }
    return table;
}

}  // namespace

// Returns a Module whose three tables have all passed their checks, or throws ModuleError with the
// path in front of the reason.
Module Module::load(const std::string& path) {
    std::string error;
    void* handle = open_library(path, error);
    if (handle == nullptr) {
        throw ModuleError(path + ": " + error);
    }
    NORLModuleQueryInterfaceFn query = find_query_function(handle);
    if (query == nullptr) {
        // No Module owns the handle yet at this point, so it is closed by hand before the throw.
        close_library(handle);
        throw ModuleError(path + ": not a signature-generator module (no " +
                          std::string(BRV_QUERY_FUNCTION_NAME) + " export)");
    }
    Module module(path, handle, query);  // closes the library if a check throws
    module.base_ =
        query_table<BaseInterface>(path, query, BRV_BASE_INTERFACE_NAME, BRV_BASE_IDENTIFIER);
    module.siggen_ =
        query_table<SigGenInterface>(path, query, BRV_SIGGEN_INTERFACE_NAME, BRV_SIGGEN_IDENTIFIER);
    module.workorder_ = query_table<WorkOrderInterface>(path, query, BRV_WORKORDER_INTERFACE_NAME,
                                                        BRV_WORKORDER_IDENTIFIER);
    return module;
}

// Takes ownership of the handle; from here on the destructor closes it.
Module::Module(std::string path, void* handle, NORLModuleQueryInterfaceFn query)
    : path_(std::move(path)), handle_(handle), query_(query) {}

// The table pointers are cleared in the source too, because they are of use only together with the
// library handle that moves away.
Module::Module(Module&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      query_(std::exchange(other.query_, nullptr)),
      base_(std::exchange(other.base_, nullptr)),
      siggen_(std::exchange(other.siggen_, nullptr)),
      workorder_(std::exchange(other.workorder_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        // The library held so far is closed first, which invalidates tables obtained from it. The
        // self-assignment test keeps an object from closing the library it is about to keep.
        close_library(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        query_ = std::exchange(other.query_, nullptr);
        base_ = std::exchange(other.base_, nullptr);
        siggen_ = std::exchange(other.siggen_, nullptr);
        workorder_ = std::exchange(other.workorder_, nullptr);
    }
    return *this;
}

Module::~Module() {
    close_library(handle_);
}

}  // namespace brivelstone
