// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/input_features.h"

#include <brivelstone/match/feature_stream.h>
#include <brivelstone/match/fingerprinter.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"
#include "brivelstone/kit/hashing_stream.h"

namespace brivelstone::kit {
namespace {

// Sample frames decoded at a time: the only audio a job holds.
constexpr size_t kReadFrames = size_t{1} << 16;

// The seconds the cut of an input of `format` holds; negative when unknown.
double cut_seconds_of(const AudioFormat& format, const Cut& cut, uint64_t wanted) {
    const double rate = format.sample_rate;
    if (format.frames >= 0) {
        const uint64_t skipped = frames_in_seconds(cut.start_seconds, format.sample_rate);
        const uint64_t left =
            static_cast<uint64_t>(format.frames) > skipped ? format.frames - skipped : 0;
        return static_cast<double>(std::min(left, wanted)) / rate;
    }
    return cut.duration_seconds ? static_cast<double>(wanted) / rate : -1;
}

}  // namespace

InputFeatures read_input_features(const Module& module, const std::string& path,
                                  const FeatureReading& how) {
    std::unique_ptr<AudioSource> source;
    HashingStream* hashing = nullptr;  // the source's stream, when hashing
    if (how.hash_content) {
        auto stream = std::make_unique<HashingStream>(std::make_unique<DescriptorStream>(path));
        hashing = stream.get();
        source = open_audio_source(std::move(stream), std::nullopt);
    } else {
        source = open_audio_source(path, std::nullopt);
    }
    const AudioFormat format = source->format();
    match::FeatureStream stream(module, format.channels, format.sample_rate, 0,
                                how.query ? match::kPhaseCount : 1, how.threads,
                                format.frames > 0 ? static_cast<uint64_t>(format.frames) : 0);
    // The cut is applied while reading: nothing before it is handed out,
    // and reading stops where it ends.
    source->skip(frames_in_seconds(how.cut.start_seconds, format.sample_rate));
    const uint64_t wanted = how.cut.duration_seconds
                                ? frames_in_seconds(*how.cut.duration_seconds, format.sample_rate)
                                : std::numeric_limits<uint64_t>::max();
    const double total_seconds = how.progress ? cut_seconds_of(format, how.cut, wanted) : -1;
    std::vector<int16_t> samples;
    while (stream.frames() < wanted) {
        const size_t frames =
            static_cast<size_t>(std::min<uint64_t>(kReadFrames, wanted - stream.frames()));
        source->read_samples(samples, stream.complete() ? 1 : frames);
        if (samples.empty())
            break;
        if (stream.complete()) {
            // The module holds no more frames, and the audio goes on: a
            // match would silently leave out everything from here.
            stream.refuse_more_audio();
        }
        stream.feed(samples.data(), samples.size() / format.channels);
        if (how.progress)
            how.progress(stream.seconds(), total_seconds);
    }
    InputFeatures features;
    features.duration_seconds = stream.seconds();
    features.tags = source->tags();
    if (hashing != nullptr)
        features.content_hash = hashing->finish();  // while the module finishes the last piece
    features.phases = stream.finish();
    return features;
}

}  // namespace brivelstone::kit
