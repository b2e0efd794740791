// SPDX-License-Identifier: Apache-2.0
// Features of audio that arrives in pieces: every phase's generator is fed
// as the samples come, so the caller holds one piece at a time and the
// module keeps only its per-frame values, however long the input runs. The
// features are those the whole input fed at once would give (each generator
// is fed in the same blocks). The input is decoded once for every phase;
// with threads of its own the stream runs the phases side by side, and the
// module while the caller decodes the next piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // fingerprinter.h). With `threads` above 0 the generators are fed on
    // that many threads of the stream's own (at most one per phase), each
    // phase always on the same one; with 0 on the caller's, and then a
    // query of every phase at 11025, 22050 or 44100 Hz whose length
    // `expected_frames` (sample frames at most, 0: unknown) is known is
    // resampled once for all its phases, with the same features. Throws
    // MatchError: RateTooLow below kMinSampleRate, BadRawBlock without a
    // format; the client's errors pass as they are.
    FeatureStream(const Module& module, uint32_t channels, uint32_t sample_rate,
                  uint32_t first_phase = 0, uint32_t phase_count = 1, uint32_t threads = 0,
                  uint64_t expected_frames = 0);
    ~FeatureStream();
    FeatureStream(FeatureStream&& other) noexcept;
    FeatureStream& operator=(FeatureStream&& other) noexcept;
    FeatureStream(const FeatureStream&) = delete;
    FeatureStream& operator=(const FeatureStream&) = delete;

    // Feeds `frames` sample frames of interleaved 16-bit samples in host
    // byte order; `samples` may be null when `frames` is 0. With threads the
    // samples are copied and the call returns once a few pieces at most are
    // waiting; a failure of a generator comes out of a later feed or finish.
    void feed(const int16_t* samples, size_t frames);
    // True once every phase holds all the frames the module keeps: the rest
    // of the input would change nothing. With threads it may turn true a
    // few pieces late, never early.
    bool complete() const;
    // MatchError TooLong, for audio that goes on once complete() is true:
    // features of only the first part would never find the rest, so a
    // longer recording is refused rather than silently cut.
    [[noreturn]] void refuse_more_audio() const;
    // Sample frames fed so far.
    uint64_t frames() const;
    double seconds() const;

    // The first phase, or MatchError: Silent when the input holds no
    // signal, TooShort (with the seconds needed) when it gives fewer than
    // kMinFrames frames, TooLong when a piece was fed after the one that
    // completed every phase; then every further phase that gives kMinFrames
    // frames. Call once.
    std::vector<Features> finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace brivelstone::match
