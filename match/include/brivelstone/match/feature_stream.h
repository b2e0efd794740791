// SPDX-License-Identifier: Apache-2.0
// Features of audio that arrives in pieces: every phase's generator is fed
// as the samples come, so the caller holds one piece at a time and the
// module keeps only its per-frame values, however long the input runs. The
// features are those the whole input fed at once would give (each generator
// is fed in the same blocks).
#pragma once

#include <brivelstone/host/generator.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brivelstone/match/features.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::match {

// The lowest input rate matching takes. The module analyses at 11025 Hz
// whatever the input's rate, so its work follows the seconds an input
// declares, not the samples it holds: a 1 Hz file of under 1 MB stands for
// 61 hours of analysis. At this rate and above, the analysis takes at most
// about 2.8 samples for every sample decoded. Below it the recording holds
// nothing above 2000 Hz either, where the top bands lie.
inline constexpr uint32_t kMinSampleRate = 4000;

class FeatureStream {
public:
    // Phases first_phase to first_phase + phase_count - 1 (see
    // fingerprinter.h). Throws MatchError: RateTooLow below kMinSampleRate,
    // BadRawBlock without a format; the client's errors pass as they are.
    FeatureStream(const Module& module, uint32_t channels, uint32_t sample_rate,
                  uint32_t first_phase = 0, uint32_t phase_count = 1);

    // Feeds `frames` sample frames of interleaved 16-bit samples in host
    // byte order; `samples` may be null when `frames` is 0.
    void feed(const int16_t* samples, size_t frames);
    // True once every phase holds all the frames the module keeps: the rest
    // of the input would change nothing.
    bool complete() const;
    // MatchError TooLong, for audio that goes on once complete() is true:
    // features of only the first part would never find the rest, so a
    // longer recording is refused rather than silently cut.
    [[noreturn]] void refuse_more_audio() const;
    // Sample frames fed so far.
    uint64_t frames() const { return frames_; }
    double seconds() const { return static_cast<double>(frames_) / sample_rate_; }

    // The first phase, or MatchError: Silent when the input holds no
    // signal, TooShort (with the seconds needed) when it gives fewer than
    // kMinFrames frames; then every further phase that gives kMinFrames
    // frames. Call once.
    std::vector<Features> finish();

private:
    struct Phase {
        uint32_t phase = 0;
        uint64_t drop_frames = 0;  // input frames this phase leaves out at the start
        Generator generator;
        uint64_t fed_frames = 0;
        bool complete = false;
    };

    std::vector<Phase> phases_;
    uint32_t channels_;
    uint32_t sample_rate_;
    uint64_t frames_ = 0;
    int peak_ = 0;
};

}  // namespace brivelstone::match
