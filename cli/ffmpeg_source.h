// SPDX-License-Identifier: Apache-2.0
// The second decoder, FFmpeg's libraries, for what libsndfile does not read
// (M4A/AAC, ALAC, WavPack, audio in video containers). Its output is
// converted to interleaved 16-bit PCM in the stream's own channel count and
// rate, like every other input. A build without FFmpeg has none.
#pragma once

#include <memory>
#include <string>

#include "audio_source.h"
#include "byte_stream.h"

namespace brivelstone::cli {

// A source over `stream` (at its start), which it then owns; nothing, with
// `stream` left to the caller, when FFmpeg finds no audio it can decode.
std::unique_ptr<AudioSource> open_ffmpeg_source(std::unique_ptr<ByteStream>& stream);

// "FFmpeg: aac, ..." for `brivelstone info`; empty in a build without FFmpeg.
std::string ffmpeg_format_line();

}  // namespace brivelstone::cli
