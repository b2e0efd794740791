// SPDX-License-Identifier: Apache-2.0
#include "recording_features.h"

#include <brivelstone/match/content_hash.h>
#include <brivelstone/match/feature_stream.h>
#include <brivelstone/match/fingerprinter.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/audio_tags.h"

namespace brivelstone::python {
namespace {

FeatureSet features_of_pcm(const Module& module, const match::Pcm16& pcm, bool query) {
    const match::Fingerprinter fingerprinter(module);
    FeatureSet set;
    if (query)
        set.phases = fingerprinter.query_phases(pcm);
    else
        set.phases.push_back(fingerprinter.features(pcm, 0));
    set.duration_seconds = static_cast<double>(pcm.frames) / pcm.sample_rate;
    return set;
}

}  // namespace

FeatureSet features_of_samples(const ModuleHandle& module, SampleBlock& block, uint32_t sample_rate,
                               bool query) {
    std::vector<int16_t> buffer;
    const int16_t* samples = block.pcm(0, block.frames(), buffer);
    const match::Pcm16 pcm{samples, block.frames(), block.channels(), sample_rate};
    FeatureSet set = features_of_pcm(*module, pcm, query);
    set.content_hash =
        match::content_hash(samples, block.frames() * block.channels() * sizeof(int16_t));
    return set;
}

FeatureSet features_of_file(const ModuleHandle& module, const std::string& path, bool query,
                            double start_seconds, std::optional<double> duration_seconds,
                            const ReadProgress& progress) {
    // Features made as the file is decoded: one block of audio is held at a
    // time, however long the recording; past what the module keeps, refused.
    std::unique_ptr<kit::AudioSource> source = kit::open_audio_source(path, std::nullopt);
    const kit::AudioFormat& format = source->format();
    match::FeatureStream stream(*module, format.channels, format.sample_rate, 0,
                                query ? match::kPhaseCount : 1);
    source->skip(kit::frames_in_seconds(start_seconds, format.sample_rate));
    const uint64_t wanted = duration_seconds
                                ? kit::frames_in_seconds(*duration_seconds, format.sample_rate)
                                : std::numeric_limits<uint64_t>::max();
    const double rate = format.sample_rate;
    double total_seconds = -1;
    if (format.frames >= 0) {
        const uint64_t skipped = kit::frames_in_seconds(start_seconds, format.sample_rate);
        const uint64_t left =
            static_cast<uint64_t>(format.frames) > skipped ? format.frames - skipped : 0;
        total_seconds = static_cast<double>(std::min(left, wanted)) / rate;
    } else if (duration_seconds) {
        total_seconds = static_cast<double>(wanted) / rate;
    }
    constexpr uint64_t kReadFrames = uint64_t{1} << 16;
    std::vector<int16_t> samples;
    std::vector<uint8_t> block;
    uint64_t frames = 0;
    while (frames < wanted) {
        source->read(block, static_cast<size_t>(std::min(kReadFrames, wanted - frames)));
        if (block.empty())
            break;
        if (stream.complete())
            stream.refuse_more_audio();
        frames += block.size() / source->frame_bytes();
        samples.resize(block.size() / sizeof(int16_t));
        std::memcpy(samples.data(), block.data(), block.size());
        stream.feed(samples.data(), samples.size() / format.channels);
        if (progress)
            progress(static_cast<double>(frames) / rate, total_seconds);
    }
    FeatureSet set;
    set.phases = stream.finish();
    set.duration_seconds = static_cast<double>(frames) / format.sample_rate;
    set.tags = kit::tag_metadata(source->tags(), set.duration_seconds);
    // Only an index keeps it: a query's file (or pipe) is not read again.
    if (!query)
        set.content_hash = match::content_hash_of_file(path);
    return set;
}

FeatureSet features_of_raw_block(const std::string& block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    FeatureSet set;
    set.phases.push_back(match::features_from_raw(match::parse_raw_block(bytes, block.size())));
    set.duration_seconds = set.phases.front().covered_seconds();
    set.content_hash = match::content_hash(block.data(), block.size());
    return set;
}

}  // namespace brivelstone::python
