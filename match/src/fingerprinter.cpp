// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/fingerprinter.h"

#include <brivelstone/host/result.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "brivelstone/host/generator.h"
#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// The module's default MIN_SIGNAL_HEIGHT: an input whose samples never reach
// it holds nothing the module would call signal.
constexpr int kSilentPeak = 100;

int peak_of(const Pcm16& pcm) {
    int peak = 0;
    const size_t count = pcm.frames * pcm.channels;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int{pcm.samples[i]}));
    return peak;
}

// Input sample frames that make `phase` phase steps at the analysis rate.
size_t phase_drop_frames(const Pcm16& pcm, uint32_t phase) {
    return static_cast<size_t>(
        std::llround(phase * double{kPhaseSamples} * pcm.sample_rate / kAnalysisRate));
}

std::optional<Features> phase_features(const Module& module, const Pcm16& pcm, uint32_t phase) {
    const size_t drop = phase_drop_frames(pcm, phase);
    if (drop >= pcm.frames)
        return std::nullopt;
    Generator generator(module, pcm.channels, pcm.sample_rate, 16, raw_frames_config_text());
    const size_t frame_samples = pcm.channels;
    if (!generator.feed_all(pcm.samples + drop * frame_samples,
                            (pcm.frames - drop) * frame_samples * sizeof(int16_t)))
        generator.finish_feeding();
    const std::optional<std::string> document = generator.result();
    if (!document)
        return std::nullopt;  // not one whole frame
    const std::vector<uint8_t> block = raw_block_from_document(*document);
    return features_from_raw(parse_raw_block(block.data(), block.size()),
                             static_cast<double>(drop) / pcm.sample_rate);
}

[[noreturn]] void too_short(double seconds) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "too short: matching needs %.1f s of audio after the leading silence, the input "
                  "has %.1f s",
                  kMinSeconds, seconds);
    throw MatchError(MatchError::Kind::TooShort, text, kMinSeconds);
}

}  // namespace

const char* raw_frames_config_text() {
    return "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>0</FRAME_COUNT>"
           "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></BRIVELSTONE>";
}

std::vector<uint8_t> raw_block_from_document(const std::string& document) {
    try {
        Result result = parse_result(document);
        if (!result.raw)
            throw MatchError(MatchError::Kind::BadRawBlock, "result document carries no Raw block");
        return std::move(result.raw_block);
    } catch (const ResultError& error) {
        throw MatchError(MatchError::Kind::BadRawBlock, error.what());
    }
}

Features Fingerprinter::features(const Pcm16& pcm, uint32_t phase) const {
    if (pcm.channels == 0 || pcm.sample_rate == 0 || (pcm.frames > 0 && pcm.samples == nullptr))
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    const double seconds = static_cast<double>(pcm.frames) / pcm.sample_rate;
    if (seconds < kMinSeconds)
        too_short(seconds);
    if (peak_of(pcm) < kSilentPeak)
        throw MatchError(MatchError::Kind::Silent, "silent: the input holds no signal");
    std::optional<Features> features = phase_features(*module_, pcm, phase);
    if (features && features_are_silent(*features))
        throw MatchError(MatchError::Kind::Silent, "silent: the input holds no signal");
    if (!features || features->frame_count < kMinFrames) {
        too_short(seconds - (features ? features->start_seconds : 0));
    }
    return *features;
}

std::vector<Features> Fingerprinter::query_phases(const Pcm16& pcm) const {
    std::vector<Features> phases;
    phases.push_back(features(pcm, 0));
    for (uint32_t phase = 1; phase < kPhaseCount; ++phase) {
        std::optional<Features> more = phase_features(*module_, pcm, phase);
        if (more && more->frame_count >= kMinFrames)
            phases.push_back(std::move(*more));
    }
    return phases;
}

}  // namespace brivelstone::match
