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
#include "phase_feed.h"
#include "shifted_phases.h"

namespace brivelstone::match {
namespace {

// The module's default MIN_SIGNAL_HEIGHT: an input whose samples never reach
// it holds nothing the module would call signal.
constexpr int kSilentPeak = 100;

// Input sample frames that make `phase` phase steps at the analysis rate.
uint64_t phase_drop_frames(uint32_t sample_rate, uint32_t phase) {
    // The double factor keeps the product out of 32-bit integer arithmetic. Phase 0 drops nothing.
    // Start times are later computed from this rounded count, so they match the frames really
    // dropped.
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
    // Refused before anything divides by them: seconds() divides by the sample rate and fall_back
    // by the channel count.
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

// One way of working is active at a time: `shifted` if set, else `workers` if set, else the phases
// fed directly on the caller's thread. feed, complete and finish test them in that order.
struct FeatureStream::State {
    std::vector<PhaseFeed> phases;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    // Frames fed before the piece in hand, which is also that piece's start position.
    uint64_t frames = 0;
    // Counts the non-empty pieces, and so is the index of the next one; finish compares it with
    // the piece at which each phase completed.
    uint64_t pieces = 0;
    int peak = 0;
    // Declared after the phases it feeds, so it stops before they go.
    std::unique_ptr<PhaseWorkers> workers;
    // A query resampled once (shifted_phases.h) instead of the phases; the
    // phases are made only if it does not hold for the input.
    std::unique_ptr<ShiftedPhases> shifted;
    // Borrowed, not owned. fall_back may build generators from it long after the constructor, so
    // the module must outlive that use.
    const Module* module = nullptr;

    void make_phases(uint32_t first_phase, uint32_t phase_count) {
        phases.reserve(phase_count);
        for (uint32_t phase = first_phase; phase < first_phase + phase_count; ++phase) {
            phases.push_back(
                PhaseFeed{phase, phase_drop_frames(sample_rate, phase),
                          Generator(*module, channels, sample_rate, 16, raw_frames_config_text()),
                          0, false, 0, false, std::nullopt, nullptr});
        }
    }
    // The phases after all: fed what the shifted way held, as one piece.
    void fall_back() {
        make_phases(0, kPhaseCount);
        const std::vector<int16_t>& held = shifted->held();
        // The held samples start at frame 0 but carry the current piece index, because feed has
        // not yet advanced `pieces` when it falls back.
        const StreamPiece piece{held.data(), held.size() / channels, 0, pieces};
        for (PhaseFeed& phase : phases)
            feed_phase(phase, piece, channels);
        // `held` refers into this object, so it can go only after the phases are fed. With it
        // gone, later calls take the phases branch.
        shifted.reset();
    }
};

namespace {

// The largest magnitude among `count` samples; written as two plain
// reductions so that the compiler vectorises it.
int peak_of(const int16_t* samples, size_t count) {
    int16_t low = 0;
    int16_t high = 0;
    for (size_t i = 0; i < count; ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    // Negated as int, since the magnitude of -32768 is 32768, which int16_t cannot hold.
    return std::max(-int{low}, int{high});
}

}  // namespace

FeatureStream::FeatureStream(const Module& module, uint32_t channels, uint32_t sample_rate,
                             uint32_t first_phase, uint32_t phase_count, uint32_t threads,
                             uint64_t expected_frames)
    : state_(std::make_unique<State>()) {
    check_format(channels, sample_rate);
    state_->channels = channels;
    state_->sample_rate = sample_rate;
    state_->module = &module;
    // On threads the phases run side by side instead.
    if (threads == 0 && first_phase == 0 && phase_count == kPhaseCount &&
        ShiftedPhases::applies(sample_rate, expected_frames)) {
        // `phases` stays empty on this path until fall_back fills it.
        state_->shifted = std::make_unique<ShiftedPhases>(module, channels, sample_rate);
        return;
    }
    // The list is complete before the workers are given it, because adding a phase later could
    // move the entries.
    state_->make_phases(first_phase, phase_count);
    if (threads > 0 && phase_count > 0)
        state_->workers = std::make_unique<PhaseWorkers>(state_->phases, channels, threads);
}

FeatureStream::~FeatureStream() = default;
FeatureStream::FeatureStream(FeatureStream&& other) noexcept = default;
FeatureStream& FeatureStream::operator=(FeatureStream&& other) noexcept = default;

void FeatureStream::feed(const int16_t* samples, size_t frames) {
    // An empty piece must not be counted, or finish could take it for audio that went on after the
    // phases were complete.
    if (frames == 0)
        return;
    State& state = *state_;
    state.peak = std::max(state.peak, peak_of(samples, frames * state.channels));
    // Built from the counts before they advance: the first piece gets start 0 and index 0, and
    // after 1000 frames the second gets 1000 and 1.
    const StreamPiece piece{samples, frames, state.frames, state.pieces};
    if (state.shifted) {
        state.shifted->feed(piece);
        // The piece in hand is not fed to the phases separately after a fall-back; it reaches them
        // through held().
        if (state.shifted->abandoned())
            state.fall_back();
    } else if (state.workers) {
        state.workers->feed(piece);
    } else {
        for (PhaseFeed& phase : state.phases)
            feed_phase(phase, piece, state.channels);
    }
    state.frames += frames;
    ++state.pieces;
}

bool FeatureStream::complete() const {
    if (state_->shifted)
        return state_->shifted->complete();
    if (state_->workers)
        return state_->workers->complete();
    // With no phases at all this is true, which is why finish tests for an empty list first.
    return std::all_of(state_->phases.begin(), state_->phases.end(),
                       [](const PhaseFeed& phase) { return phase.complete; });
}

uint64_t FeatureStream::frames() const {
    return state_->frames;
}

double FeatureStream::seconds() const {
    return static_cast<double>(state_->frames) / state_->sample_rate;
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

std::optional<Features> phase_result(const PhaseFeed& phase, uint32_t sample_rate) {
    // A failure stored while the phase was ending surfaces here, on the caller's thread, when its
    // result is asked for.
    if (phase.end_failure)
        std::rethrow_exception(phase.end_failure);
    if (!phase.document)
        return std::nullopt;  // nothing fed, or not one whole frame
    const std::vector<uint8_t> block = raw_block_from_document(*phase.document);
    // The dropped time goes into the start, so that results of different phases share the input's
    // time line.
    return features_from_raw(parse_raw_block(block.data(), block.size()),
                             static_cast<double>(phase.drop_frames) / sample_rate);
}

}  // namespace

std::vector<Features> FeatureStream::finish() {
    State& state = *state_;
    if (state.shifted && state.shifted->deciding())
        state.fall_back();  // too short to tell: the phases decide
    // The workers must be done before any phase is read below. Once they are reset, complete()
    // looks at the phases themselves.
    if (state.workers) {
        state.workers->finish();
        state.workers.reset();
    } else {
        for (PhaseFeed& phase : state.phases)
            end_phase(phase);
    }
    if (!state.phases.empty() && complete()) {
        // Audio left over within the piece that completed the last phase is tolerated, a further
        // piece is not. With 10 pieces fed, completion at index 9 passes (10 > 10 is false) and at
        // index 8 is refused (10 > 9).
        uint64_t last_completed = 0;
        for (const PhaseFeed& phase : state.phases)
            last_completed = std::max(last_completed, phase.complete_piece);
        // Audio went on past what the module keeps frames of.
        if (state.pieces > last_completed + 1)
            refuse_more_audio();
    }
    const double input_seconds = seconds();
    // Length is tested before the peak, so a short input is reported as too short even if it is
    // also silent.
    if (input_seconds < kMinSeconds)
        too_short(input_seconds);
    if (state.peak < kSilentPeak)
        silent();
    std::vector<std::optional<RawFrames>> shifted;
    if (state.shifted)
        shifted = state.shifted->finish();
    std::vector<Features> results;
    const size_t phase_count = state.shifted ? shifted.size() : state.phases.size();
    for (size_t i = 0; i < phase_count; ++i) {
        std::optional<Features> features;
        if (!state.shifted) {
            features = phase_result(state.phases[i], state.sample_rate);
        } else if (shifted[i] && shifted[i]->frame_count > 0) {
            // Raw frames from the shifted way do not include the phase's drop in their skipped
            // samples, so it is added here as phase_result does.
            features =
                features_from_raw(*shifted[i], static_cast<double>(phase_drop_frames(
                                                   state.sample_rate, static_cast<uint32_t>(i))) /
                                                   state.sample_rate);
        }
        // True only for i = 0, because this branch either throws or adds a result. Later phases
        // that are too short are just left out, so a position in the results need not be the phase
        // number.
        if (results.empty()) {
            // The first phase decides what the input is.
            if (features && features_are_silent(*features))
                silent();
            // The skipped start is taken off the length reported: a 10 s input whose frames start
            // at 8.5 s is said to have 1.5 s.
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
