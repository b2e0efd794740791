// SPDX-License-Identifier: Apache-2.0
#include "sndfile_library.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "audio_error.h"

#ifndef BRIVELSTONE_SNDFILE_NAME
#error "the build names libsndfile's shared library"
#endif

namespace brivelstone::cli {
namespace {

// Opens libsndfile at run time and offers its functions as a table of pointers. The first request
// loads the library and looks up each entry point, keeping either the filled table or the text of
// the first failure; later requests reuse that outcome. A failed load surfaces as an AudioError
// when the table is asked for.
struct LoadedSndfile {
    SndfileLibrary api{};
    std::string error;  // empty when every entry point was found
};

template <typename Entry>
void find_entry(void* library, const char* name, Entry& entry, std::string& error) {
    void* address = library ? dlsym(library, name) : nullptr;
    // Only the first missing name is reported; later ones leave the text alone.
    if (!address && error.empty())
        error = std::string("no ") + name + " in it";
    // Copies the pointer's bytes because C++ does not guarantee a cast from an object pointer to a
    // function pointer. Both must have the same size, as on POSIX systems.
    std::memcpy(&entry, &address, sizeof entry);
}

LoadedSndfile load_sndfile() {
    LoadedSndfile loaded;
    // Kept loaded for the life of the process, as a linked library would be.
    void* library = dlopen(BRIVELSTONE_SNDFILE_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, from which a std::string must not be built.
        const char* reason = dlerror();
        loaded.error = reason ? reason : "not found";
        return loaded;
    }
    SndfileLibrary& api = loaded.api;
    find_entry(library, "sf_open_virtual", api.open_virtual, loaded.error);
    find_entry(library, "sf_close", api.close, loaded.error);
    find_entry(library, "sf_readf_short", api.readf_short, loaded.error);
    find_entry(library, "sf_readf_float", api.readf_float, loaded.error);
    find_entry(library, "sf_error", api.error, loaded.error);
    find_entry(library, "sf_strerror", api.strerror, loaded.error);
    find_entry(library, "sf_command", api.command, loaded.error);
    return loaded;
}

}  // namespace

const SndfileLibrary& sndfile_library() {
    // Initialised once, even with several threads calling. A failure is kept as well: every later
    // call throws again without another attempt to load.
    static const LoadedSndfile loaded = load_sndfile();
    if (!loaded.error.empty()) {
        throw AudioError(ErrorKind::UnsupportedFormat,
                         "the audio decoding library (" BRIVELSTONE_SNDFILE_NAME
                         ") cannot be used: " +
                             loaded.error);
    }
    return loaded.api;
}

}  // namespace brivelstone::cli
