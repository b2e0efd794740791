// SPDX-License-Identifier: Apache-2.0
// A shared library opened when first needed and kept for the life of the
// process, as a linked one would be, with its entry points found by name:
// a start of the program does not pay for libraries only some runs use.
// Internal to this project (not installed); POSIX only.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace brivelstone::host {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* file_name)
        : handle_(dlopen(file_name, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            const char* reason = dlerror();
            error_ = reason ? reason : "not found";
        }
    }

    // Sets `entry` to the named entry point, or to null; the first that is
    // missing is named in error().
    template <typename Entry>
    void find(const char* name, Entry& entry) {
        void* address = handle_ ? dlsym(handle_, name) : nullptr;
        if (!address && error_.empty())
            error_ = std::string("no ") + name + " in it";
        std::memcpy(&entry, &address, sizeof entry);
    }

    // Empty when the library opened and every entry point asked for was found.
    const std::string& error() const { return error_; }

private:
    void* handle_;
    std::string error_;
};

// A library's table of entry points, filled once; `error` is empty when the
// library opened and every entry point was found.
template <typename Api>
struct LoadedLibrary {
    Api api{};
    std::string error;
};

// Opens `file_name` and lets `find_all(library, api)` find the entry points.
template <typename Api, typename FindAll>
LoadedLibrary<Api> load_library(const char* file_name, FindAll find_all) {
    LoadedLibrary<Api> loaded;
    LazyLibrary library(file_name);
    find_all(library, loaded.api);
    loaded.error = library.error();
    return loaded;
}

}  // namespace brivelstone::host
