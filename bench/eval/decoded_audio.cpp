// SPDX-License-Identifier: Apache-2.0
#include "decoded_audio.h"

#include <bit>
#include <cstring>

#include "audio_source.h"

namespace brivelstone::eval {

static_assert(std::endian::native == std::endian::little,
              "the decoder hands out little-endian samples");

DecodedAudio decode_audio_file(const std::string& path) {
    constexpr size_t kBlockFrames = 65536;
    auto source = cli::AudioSource::open(path, std::nullopt);
    DecodedAudio audio;
    audio.channels = source->format().channels;
    audio.sample_rate = source->format().sample_rate;
    std::vector<uint8_t> bytes;
    for (;;) {
        source->read(bytes, kBlockFrames);
        if (bytes.empty())
            break;
        // Little-endian samples are int16_t in host order here.
        const size_t old_size = audio.samples.size();
        audio.samples.resize(old_size + bytes.size() / 2);
        std::memcpy(audio.samples.data() + old_size, bytes.data(), bytes.size() / 2 * 2);
    }
    return audio;
}

}  // namespace brivelstone::eval
