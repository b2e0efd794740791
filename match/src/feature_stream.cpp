// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/feature_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {
namespace {

// The module's default MIN_SIGNAL_HEIGHT: an input whose samples never reach
// it holds nothing the module would call signal.
constexpr int kSilentPeak = 100;

// Input sample frames that make `phase` phase steps at the analysis rate.
uint64_t phase_drop_frames(uint32_t sample_rate, uint32_t phase) {
    return static_cast<uint64_t>(
        std::llround(phase * double{kPhaseSamples} * sample_rate / kAnalysisRate));
}

[[noreturn]] void too_short(double seconds) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "too short: matching needs %.1f s of audio after the leading silence, the input "
                  "has %.1f s",
                  kMinSeconds, seconds);
    throw MatchError(MatchError::Kind::TooShort, text, kMinSeconds);
}

[[noreturn]] void silent() {
    throw MatchError(MatchError::Kind::Silent, "silent: the input holds no signal");
}

void check_format(uint32_t channels, uint32_t sample_rate) {
    if (channels == 0 || sample_rate == 0)
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    if (sample_rate < kMinSampleRate) {
        throw MatchError(MatchError::Kind::RateTooLow,
                         "sample rate " + std::to_string(sample_rate) +
                             " Hz is too low: matching needs at least " +
                             std::to_string(kMinSampleRate) + " Hz");
    }
}

}  // namespace

FeatureStream::FeatureStream(const Module& module, uint32_t channels, uint32_t sample_rate,
                             uint32_t first_phase, uint32_t phase_count)
    : channels_(channels), sample_rate_(sample_rate) {
    check_format(channels, sample_rate);
    phases_.reserve(phase_count);
    for (uint32_t phase = first_phase; phase < first_phase + phase_count; ++phase) {
        phases_.push_back(Phase{
            phase, phase_drop_frames(sample_rate, phase),
            Generator(module, channels, sample_rate, 16, raw_frames_config_text()), 0, false});
    }
}

void FeatureStream::feed(const int16_t* samples, size_t frames) {
    if (frames == 0)
        return;
    const size_t count = frames * channels_;
    for (size_t i = 0; i < count; ++i)
        peak_ = std::max(peak_, std::abs(int{samples[i]}));
    for (Phase& phase : phases_) {
        if (phase.complete || frames_ + frames <= phase.drop_frames)
            continue;
        const size_t skip =
            frames_ >= phase.drop_frames ? 0 : static_cast<size_t>(phase.drop_frames - frames_);
        phase.complete = phase.generator.feed_all(samples + skip * channels_,
                                                  (frames - skip) * channels_ * sizeof(int16_t));
        phase.fed_frames += frames - skip;
    }
    frames_ += frames;
}

bool FeatureStream::complete() const {
    return std::all_of(phases_.begin(), phases_.end(),
                       [](const Phase& phase) { return phase.complete; });
}

void FeatureStream::refuse_more_audio() const {
    constexpr double kSecondsPerHour = 3600;
    char text[200];
    std::snprintf(text, sizeof text,
                  "too long: matching takes at most %.1f hours of audio at once; --start and "
                  "--duration choose a part",
                  seconds() / kSecondsPerHour);
    throw MatchError(MatchError::Kind::TooLong, text);
}

namespace {

std::optional<Features> phase_result(Generator& generator, bool complete, uint64_t fed_frames,
                                     uint64_t drop_frames, uint32_t sample_rate) {
    if (fed_frames == 0)
        return std::nullopt;
    if (!complete)
        generator.finish_feeding();
    const std::optional<std::string> document = generator.result();
    if (!document)
        return std::nullopt;  // not one whole frame
    const std::vector<uint8_t> block = raw_block_from_document(*document);
    return features_from_raw(parse_raw_block(block.data(), block.size()),
                             static_cast<double>(drop_frames) / sample_rate);
}

}  // namespace

std::vector<Features> FeatureStream::finish() {
    const double input_seconds = seconds();
    if (input_seconds < kMinSeconds)
        too_short(input_seconds);
    if (peak_ < kSilentPeak)
        silent();
    std::vector<Features> results;
    for (Phase& phase : phases_) {
        std::optional<Features> features = phase_result(
            phase.generator, phase.complete, phase.fed_frames, phase.drop_frames, sample_rate_);
        if (results.empty()) {
            // The first phase decides what the input is.
            if (features && features_are_silent(*features))
                silent();
            if (!features || features->frame_count < kMinFrames)
                too_short(input_seconds - (features ? features->start_seconds : 0));
            results.push_back(std::move(*features));
        } else if (features && features->frame_count >= kMinFrames) {
            results.push_back(std::move(*features));
        }
    }
    return results;
}

}  // namespace brivelstone::match
