// SPDX-License-Identifier: Apache-2.0
#include "sndfile_library.h"

#include <brivelstone/host/lazy_library.h>

#include <string>

#include "brivelstone/kit/audio_error.h"

#ifndef BRIVELSTONE_SNDFILE_NAME
#error "the build names libsndfile's shared library"
#endif

namespace brivelstone::kit {
namespace {

// Loads libsndfile at run time and hands out its functions as a table of pointers. load_sndfile
// pairs each symbol name with the pointer it fills; sndfile_library runs it on the first call and
// returns the kept table. A failed load comes back as text in `error`, which sndfile_library turns
// into an exception.
host::LoadedLibrary<SndfileLibrary> load_sndfile() {
    auto find_all = [](host::LazyLibrary& library, SndfileLibrary& api) {
        library.find("sf_open_virtual", api.open_virtual);
        library.find("sf_close", api.close);
        library.find("sf_readf_short", api.readf_short);
        library.find("sf_readf_float", api.readf_float);
        library.find("sf_seek", api.seek);
        library.find("sf_error", api.error);
        library.find("sf_strerror", api.strerror);
        library.find("sf_command", api.command);
        library.find("sf_get_string", api.get_string);
    };
    return host::load_library<SndfileLibrary>(BRIVELSTONE_SNDFILE_NAME, find_all);
}

}  // namespace

const SndfileLibrary& sndfile_library() {
    // A failed load is kept too: later calls throw the same text again without another try.
    static const host::LoadedLibrary<SndfileLibrary> loaded = load_sndfile();
    if (!loaded.error.empty()) {
        throw AudioError(ErrorKind::UnsupportedFormat,
                         "the audio decoding library (" BRIVELSTONE_SNDFILE_NAME
                         ") cannot be used: " +
                             loaded.error);
    }
    return loaded.api;
}

}  // namespace brivelstone::kit
