// SPDX-License-Identifier: Apache-2.0
#include "recording_features.h"

#include <brivelstone/match/content_hash.h>
#include <brivelstone/match/fingerprinter.h>

#include <cstring>
#include <memory>

#include "audio_source.h"

namespace brivelstone::python {
namespace {

// Turns an array, an audio file or a finished Raw block into one FeatureSet. Both audio paths
// first obtain interleaved 16-bit samples and share features_of_pcm for the phases and the
// duration; each then adds its own content hash. A Raw block needs no fingerprinter, as its
// features are parsed straight from the bytes.
FeatureSet features_of_pcm(const Module& module, const match::Pcm16& pcm, bool query) {
    const match::Fingerprinter fingerprinter(module);
    FeatureSet set;
    if (query)
        set.phases = fingerprinter.query_phases(pcm);
    else
        set.phases.push_back(fingerprinter.features(pcm, 0));
    // Frames, not single values, so the channel count has no effect: 66150 frames at 44100 Hz give
    // 1.5 s.
    set.duration_seconds = static_cast<double>(pcm.frames) / pcm.sample_rate;
    return set;
}

}  // namespace

FeatureSet features_of_samples(const ModuleHandle& module, SampleBlock& block, uint32_t sample_rate,
                               bool query) {
    // Has to live as long as `pcm`: for float input `samples` points into it, for int16 input into
    // the array itself.
    std::vector<int16_t> buffer;
    const int16_t* samples = block.pcm(0, block.frames(), buffer);
    const match::Pcm16 pcm{samples, block.frames(), block.channels(), sample_rate};
    FeatureSet set = features_of_pcm(*module, pcm, query);
    set.content_hash =
        match::content_hash(samples, block.frames() * block.channels() * sizeof(int16_t));
    return set;
}

FeatureSet features_of_file(const ModuleHandle& module, const std::string& path, bool query) {
    // Decoded whole: matching looks at every frame of the recording.
    std::unique_ptr<cli::AudioSource> source = cli::open_audio_source(path, std::nullopt);
    const cli::AudioFormat& format = source->format();
    std::vector<int16_t> samples;
    std::vector<uint8_t> block;
    for (;;) {
        source->read(block, size_t{1} << 16);
        if (block.empty())
            break;
        const size_t at = samples.size();
        // The block counts bytes and the vector samples, so 4096 bytes add 2048 entries.
        samples.resize(at + block.size() / sizeof(int16_t));
        std::memcpy(samples.data() + at, block.data(), block.size());
    }
    const match::Pcm16 pcm{samples.data(), samples.size() / format.channels, format.channels,
                           format.sample_rate};
    FeatureSet set = features_of_pcm(*module, pcm, query);
    set.content_hash = match::content_hash_of_file(path);
    return set;
}

FeatureSet features_of_raw_block(const std::string& block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    FeatureSet set;
    set.phases.push_back(match::features_from_raw(match::parse_raw_block(bytes, block.size())));
    // The span the stored features cover, as the block does not bring the recording itself.
    set.duration_seconds = set.phases.front().covered_seconds();
    set.content_hash = match::content_hash(block.data(), block.size());
    return set;
}

}  // namespace brivelstone::python
