// SPDX-License-Identifier: Apache-2.0
#include "match_input.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/host/work_order.h>
#include <brivelstone/match/error.h>
#include <brivelstone/match/feature_stream.h>
#include <brivelstone/match/fingerprinter.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"
#include "brivelstone/kit/hashing_stream.h"
#include "brivelstone/kit/settings_probe.h"

namespace brivelstone::cli {
namespace {

// Sample frames decoded at a time: the only audio a job holds.
constexpr size_t kReadFrames = size_t{1} << 16;

}  // namespace

MatchInput features_of_input(const Module& module, const std::string& path, bool query,
                             const Cut& cut, uint32_t threads, bool hash_content) {
    MatchInput input;
    try {
        std::unique_ptr<kit::AudioSource> source;
        kit::HashingStream* hashing = nullptr;  // the source's stream, when hashing
        if (hash_content) {
            auto stream =
                std::make_unique<kit::HashingStream>(std::make_unique<kit::DescriptorStream>(path));
            hashing = stream.get();
            source = kit::open_audio_source(std::move(stream), std::nullopt);
        } else {
            source = kit::open_audio_source(path, std::nullopt);
        }
        const kit::AudioFormat format = source->format();
        match::FeatureStream stream(module, format.channels, format.sample_rate, 0,
                                    query ? match::kPhaseCount : 1, threads,
                                    format.frames > 0 ? static_cast<uint64_t>(format.frames) : 0);
        // The cut is applied while reading: nothing before it is handed
        // out, and reading stops where it ends.
        source->skip(kit::frames_in_seconds(cut.start_seconds, format.sample_rate));
        const uint64_t wanted =
            cut.duration_seconds ? kit::frames_in_seconds(*cut.duration_seconds, format.sample_rate)
                                 : std::numeric_limits<uint64_t>::max();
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
        }
        input.duration_seconds = stream.seconds();
        input.tags = source->tags();
        if (hashing != nullptr)
            input.content_hash = hashing->finish();  // while the module finishes the last piece
        input.phases = stream.finish();
        input.ok = true;
    } catch (const GeneratorError& error) {
        input.error = std::string("the module refused the input: ") + error.what();
        input.error_kind = kit::ErrorKind::Refused;
    } catch (const std::exception& error) {
        input.error = error.what();
        input.error_kind = kit::error_kind_of(std::current_exception());
    }
    return input;
}

uint64_t estimated_match_job_bytes(bool query) {
    return kit::estimated_job_bytes(match::kFrameSamples, query ? match::kPhaseCount : 1);
}

}  // namespace brivelstone::cli
