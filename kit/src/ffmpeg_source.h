// SPDX-License-Identifier: Apache-2.0
// The second decoder, FFmpeg's libraries, for what libsndfile does not read
// (M4A/AAC, ALAC, WavPack, audio in video containers). Its output is
// converted to interleaved 16-bit PCM in the stream's own channel count and
// rate, like every other input. It is a plugin, libbrivelstone_ffmpeg.so,
// loaded the first time it is needed: linked in, FFmpeg's libraries alone
// would take more memory than the rest of the program. Without the plugin
// the program reads what libsndfile reads.
#pragma once

#include <memory>
#include <string>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"

namespace brivelstone::kit {

// A source over `stream` (at its start), which it then owns; nothing, with
// `stream` left to the caller, when FFmpeg finds no audio it can decode or
// the plugin is not there.
std::unique_ptr<AudioSource> open_ffmpeg_source(std::unique_ptr<ByteStream>& stream);

// "FFmpeg: aac, ..." for `brivelstone info`, or why there is none.
std::string ffmpeg_format_line();

// Empty when the plugin is loaded; otherwise why there is none, in words
// for the user: not installed (and where it was looked for), or there but
// unusable (the loader's own message, naming the library it lacks).
std::string ffmpeg_missing_reason();

}  // namespace brivelstone::kit

// The plugin's two entries, found by name: a source over the stream (owned
// by it then), or null with the stream left to the caller; and the line
// ffmpeg_format_line shows.
extern "C" {
brivelstone::kit::AudioSource* brivelstone_ffmpeg_open(brivelstone::kit::ByteStream* stream);
const char* brivelstone_ffmpeg_formats();
}
