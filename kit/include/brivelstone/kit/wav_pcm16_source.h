// SPDX-License-Identifier: Apache-2.0
// Plain 16-bit PCM WAV files read directly: their bytes are already what the
// module is fed, so neither libsndfile nor a conversion is needed. Only the
// simplest layout is taken (a RIFF header, one format chunk, the data chunk
// running to the end of the file), for which what is read here is exactly
// what libsndfile reads; every other file goes to libsndfile.
#pragma once

#include <memory>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"

namespace brivelstone::kit {

// A source over `stream`, which it then owns; nothing, with `stream` left to
// the caller at its start, when the input is not such a file (a pipe
// included).
std::unique_ptr<AudioSource> open_wav_pcm16_source(std::unique_ptr<ByteStream>& stream);

}  // namespace brivelstone::kit
