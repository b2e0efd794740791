// SPDX-License-Identifier: Apache-2.0
// A query's phases resampled once. When the input's rate is a whole multiple
// of the analysis rate (11025, 22050, 44100 Hz), phase k leaves out a whole
// number of the resampler's steps, so its analysis-rate samples are phase
// 0's from k x kPhaseSamples on; only its first few samples differ (the
// resampler starts each generator on silence). Past its first frame, every
// phase's frames are therefore frames of one generator over the whole input
// with frames a phase step apart, and each phase's generator runs
// for its first frame only. This holds when no phase drops leading silence
// (the module then starts every phase's frames at its own first sample):
// until every first frame is in, the input is held, and when one dropped
// silence the stream feeds the phases their own generators after all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "brivelstone/match/features.h"
#include "phase_feed.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::match {

class ShiftedPhases {
public:
    // Whether an input of `sample_rate` and at most `expected_frames` sample
    // frames (0: unknown) can take this way: a whole multiple of the
    // analysis rate, and short enough that eight times its frames stay
    // within what a generator keeps.
    static bool applies(uint32_t sample_rate, uint64_t expected_frames);

    ShiftedPhases(const Module& module, uint32_t channels, uint32_t sample_rate);

    void feed(const StreamPiece& piece);
    // True once the way was found not to hold for this input: held() is
    // then the input so far, for the phases' own generators.
    bool abandoned() const { return abandoned_; }
    // Every sample frame fed while the first frames were awaited.
    const std::vector<int16_t>& held() const { return held_; }
    // True while the first frames are awaited (finish would not know).
    bool deciding() const { return !decided_; }
    // The shared generator holds all the frames it keeps.
    bool complete() const { return shared_.complete; }
    // After the input, once decided and not abandoned: every phase's frames
    // (kPhaseCount of them, phase 0 first), nothing for a phase that made
    // not one frame. Throws what the generators throw.
    std::vector<std::optional<RawFrames>> finish();

private:
    void decide();

    uint32_t channels_;
    std::vector<PhaseFeed> firsts_;  // each phase's generator, for its first frame
    PhaseFeed shared_;               // the whole input, frames a phase step apart
    std::vector<RawFrames> first_frames_;
    std::vector<int16_t> held_;
    bool decided_ = false;
    bool abandoned_ = false;
};

}  // namespace brivelstone::match
