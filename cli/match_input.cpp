// SPDX-License-Identifier: Apache-2.0
#include "match_input.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/match/error.h>
#include <brivelstone/match/fingerprinter.h>

#include <algorithm>
#include <cmath>

#include "audio_source.h"

namespace brivelstone::cli {
namespace {

constexpr size_t kReadFrames = 1 << 16;

std::vector<int16_t> decode_whole(AudioSource& source) {
    std::vector<int16_t> samples;
    std::vector<uint8_t> bytes;
    for (;;) {
        source.read(bytes, kReadFrames);
        if (bytes.empty())
            break;
        const size_t count = bytes.size() / 2;
        const size_t at = samples.size();
        samples.resize(at + count);
        for (size_t i = 0; i < count; ++i) {
            samples[at + i] = static_cast<int16_t>(
                static_cast<uint16_t>(bytes[2 * i] | static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
        }
    }
    return samples;
}

}  // namespace

MatchInput features_of_input(const Module& module, const std::string& path, bool query,
                             const Cut& cut) {
    MatchInput input;
    try {
        auto source = open_audio_source(path, std::nullopt);
        const AudioFormat format = source->format();
        std::vector<int16_t> samples = decode_whole(*source);
        const size_t frames = samples.size() / format.channels;
        const size_t first = std::min(
            frames, static_cast<size_t>(std::llround(cut.start_seconds * format.sample_rate)));
        size_t count = frames - first;
        if (cut.duration_seconds) {
            count = std::min(count, static_cast<size_t>(
                                        std::llround(*cut.duration_seconds * format.sample_rate)));
        }
        input.duration_seconds = static_cast<double>(count) / format.sample_rate;
        const match::Pcm16 pcm{samples.data() + first * format.channels, count, format.channels,
                               format.sample_rate};
        const match::Fingerprinter fingerprinter(module);
        if (query)
            input.phases = fingerprinter.query_phases(pcm);
        else
            input.phases.push_back(fingerprinter.features(pcm));
        input.ok = true;
    } catch (const GeneratorError& error) {
        input.error = std::string("the module refused the input: ") + error.what();
    } catch (const std::exception& error) {
        input.error = error.what();
    }
    return input;
}

}  // namespace brivelstone::cli
