// SPDX-License-Identifier: Apache-2.0
// The libsndfile decoder (WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF and the
// rest it reads), reading through a ByteStream with libsndfile's virtual I/O.
#pragma once

#include <memory>
#include <string>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"

namespace brivelstone::kit {

// A source over `stream`, which it then owns; nothing, with `stream` left
// to the caller and `reason` set to libsndfile's words, when libsndfile
// cannot read the data. Throws AudioError (UnsupportedFormat) for a format
// it reads but the host cannot feed (no channels, no rate).
std::unique_ptr<AudioSource> open_sndfile_source(std::unique_ptr<ByteStream>& stream,
                                                 std::string& reason);

// "libsndfile: WAV, AIFF, ..." for `brivelstone info`.
std::string sndfile_format_line();

}  // namespace brivelstone::kit
