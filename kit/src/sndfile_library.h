// SPDX-License-Identifier: Apache-2.0
// libsndfile, loaded the first time an input needs it rather than linked:
// mapping and relocating it with its codec libraries (FLAC, Vorbis, Opus,
// MP3) was a third of every start of the program, and plain 16-bit WAV
// input is read without it (wav_pcm16_source.h).
#pragma once

#include <sndfile.h>

namespace brivelstone::kit {

// The entry points the program uses, named as in <sndfile.h>.
struct SndfileLibrary {
    decltype(&::sf_open_virtual) open_virtual;
    decltype(&::sf_close) close;
    decltype(&::sf_readf_short) readf_short;
    decltype(&::sf_readf_float) readf_float;
    decltype(&::sf_seek) seek;
    decltype(&::sf_error) error;
    decltype(&::sf_strerror) strerror;
    decltype(&::sf_command) command;
    decltype(&::sf_get_string) get_string;
};

// Loaded once per process (thread-safe) and kept. Throws AudioError
// (UnsupportedFormat) naming the library when it cannot be loaded.
const SndfileLibrary& sndfile_library();

}  // namespace brivelstone::kit
