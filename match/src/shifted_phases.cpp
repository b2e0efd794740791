// SPDX-License-Identifier: Apache-2.0
#include "shifted_phases.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {
namespace {

// The most frames one generator keeps; the shared one makes kPhaseCount
// times as many as a phase, and stays well below this.
constexpr uint64_t kGeneratorFrameLimit = 65536;

// The matcher's configuration text (fingerprinter.h) with some keys set
// otherwise.
std::string matching_config_with(const std::vector<std::pair<std::string, std::string>>& changed) {
    std::string text = "<BRIVELSTONE><BV_CONFIG><OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>";
    auto element = [&](const std::string& key, const std::string& value) {
        text += "<" + key + ">" + value + "</" + key + ">";
    };
    for (const auto& [key, value] : matching_settings()) {
        std::string chosen = value;
        for (const auto& [other, other_value] : changed) {
            if (other == key)
                chosen = other_value;
        }
        element(key, chosen);
    }
    for (const auto& [key, value] : changed) {
        bool known = false;
        for (const auto& [other, other_value] : matching_settings())
            known = known || other == key;
        if (!known)
            element(key, value);
    }
    return text + "</BV_CONFIG></BRIVELSTONE>";
}

// Each phase's own generator, for its first frame only.
const char* first_frame_config_text() {
    static const std::string text = matching_config_with({{"FRAME_COUNT", "1"}});
    return text.c_str();
}

// The shared generator: frames a phase step apart (kPhaseSamples), without
// the first kPhaseCount (phase k's first frame is its own).
const char* shared_config_text() {
    static const std::string text =
        matching_config_with({{"FRAME_SAMPLE_OFFSET", std::to_string(kPhaseSamples)},
                              {"FRAME_OFFSET", std::to_string(kPhaseCount)}});
    return text.c_str();
}

// The analysis-rate samples per input sample frame, when whole.
uint32_t decimation(uint32_t sample_rate) {
    const auto analysis = static_cast<uint32_t>(kAnalysisRate);
    return sample_rate % analysis == 0 ? sample_rate / analysis : 0;
}

RawFrames frames_of(const PhaseFeed& phase) {
    if (phase.end_failure)
        std::rethrow_exception(phase.end_failure);
    if (!phase.document)
        return {};
    const std::vector<uint8_t> block = raw_block_from_document(*phase.document);
    return parse_raw_block(block.data(), block.size());
}

PhaseFeed feed_of(const Module& module, uint32_t channels, uint32_t sample_rate, uint32_t phase,
                  const char* config) {
    const uint64_t drop = uint64_t{phase} * kPhaseSamples * decimation(sample_rate);
    return PhaseFeed{phase, drop,         Generator(module, channels, sample_rate, 16, config),
                     0,     false,        0,
                     false, std::nullopt, nullptr};
}

}  // namespace

bool ShiftedPhases::applies(uint32_t sample_rate, uint64_t expected_frames) {
    const uint32_t step = decimation(sample_rate);
    // The rates whose resampler takes whole steps of 1, 2 or 4 samples.
    if (step != 1 && step != 2 && step != 4)
        return false;
    if (expected_frames == 0)
        return false;
    const uint64_t shared_frames = expected_frames / step / kPhaseSamples + 1;
    return shared_frames < kGeneratorFrameLimit / 2;
}

ShiftedPhases::ShiftedPhases(const Module& module, uint32_t channels, uint32_t sample_rate)
    : channels_(channels),
      shared_(feed_of(module, channels, sample_rate, 0, shared_config_text())) {
    firsts_.reserve(kPhaseCount);
    for (uint32_t phase = 0; phase < kPhaseCount; ++phase)
        firsts_.push_back(feed_of(module, channels, sample_rate, phase, first_frame_config_text()));
}

void ShiftedPhases::feed(const StreamPiece& piece) {
    if (abandoned_)
        return;
    if (!decided_)
        held_.insert(held_.end(), piece.samples, piece.samples + piece.frames * channels_);
    feed_phase(shared_, piece, channels_);
    if (decided_)
        return;
    bool all_in = true;
    for (PhaseFeed& first : firsts_) {
        feed_phase(first, piece, channels_);
        all_in = all_in && first.complete;
    }
    if (all_in)
        decide();
}

void ShiftedPhases::decide() {
    decided_ = true;
    for (PhaseFeed& first : firsts_) {
        end_phase(first);
        RawFrames frames = frames_of(first);
        // A phase that dropped leading silence starts its frames elsewhere.
        if (frames.frame_count != 1 || frames.skipped_samples != 0) {
            abandoned_ = true;
            return;
        }
        first_frames_.push_back(std::move(frames));
    }
    firsts_.clear();
    held_.clear();
    held_.shrink_to_fit();
}

std::vector<std::optional<RawFrames>> ShiftedPhases::finish() {
    if (!decided_ || abandoned_)
        throw std::logic_error("the shifted phases were not taken for this input");
    end_phase(shared_);
    const RawFrames shared = frames_of(shared_);
    if (shared.frame_count > 0 && shared.skipped_samples != 0)
        throw std::logic_error("the shared generator dropped silence its phase 0 did not");
    std::vector<std::optional<RawFrames>> phases;
    for (uint32_t phase = 0; phase < kPhaseCount; ++phase) {
        RawFrames frames = std::move(first_frames_[phase]);
        const uint32_t bands = frames.band_count;
        // Shared frame i lies kPhaseCount + i phase steps in: frame
        // (kPhaseCount + i) / kPhaseCount of phase i % kPhaseCount.
        for (uint32_t i = phase; i < shared.frame_count; i += kPhaseCount) {
            const auto begin = shared.energy.begin() + static_cast<ptrdiff_t>(i) * bands;
            frames.energy.insert(frames.energy.end(), begin, begin + bands);
            ++frames.frame_count;
        }
        phases.push_back(std::move(frames));
    }
    return phases;
}

}  // namespace brivelstone::match
