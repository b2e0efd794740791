// SPDX-License-Identifier: Apache-2.0
// A whole audio file decoded into memory as interleaved 16-bit PCM with
// libsndfile (WAV, FLAC, Ogg Vorbis, Opus, MP3), so that timings can leave
// decoding out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::eval {

struct DecodedAudio {
    std::vector<int16_t> samples;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;

    double seconds() const {
        return channels == 0 ? 0.0 : static_cast<double>(samples.size()) / channels / sample_rate;
    }
    match::Pcm16 pcm() const {
        return {samples.data(), channels == 0 ? 0 : samples.size() / channels, channels,
                sample_rate};
    }
};

// Throws std::runtime_error naming the file when it cannot be decoded.
DecodedAudio decode_audio_file(const std::string& path);

}  // namespace brivelstone::eval
