// SPDX-License-Identifier: Apache-2.0
// Features of 16-bit PCM, made by a loaded module (through the client, as any
// host): the module runs with FRAME_COUNT 0 and the Raw output format, so it
// keeps every frame of the whole input.
//
// Phases: the module's frames start every kFrameHop analysis samples, so a
// query cut anywhere may sit up to half a frame step off a reference's grid.
// A query is therefore fingerprinted kPhaseCount times, phase k without its
// first k x kPhaseSamples analysis samples (quarters of a step, 0.06 s);
// references need phase 0 only. A query then meets the reference's grid
// within 0.03 s, a twentieth of a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brivelstone/match/features.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::match {

inline constexpr uint32_t kPhaseCount = 4;
inline constexpr uint32_t kPhaseSamples = kFrameHop / kPhaseCount;  // at the analysis rate
// Frames a comparison needs at least (2.5 s of audio): with fewer, wrong
// alignments of unrelated music come too close to the right one.
inline constexpr uint32_t kMinFrames = 8;
// Seconds of signal (after any leading silence) that kMinFrames frames take.
inline constexpr double kMinSeconds =
    ((kMinFrames - 1) * double{kFrameHop} + kFrameSamples) / kAnalysisRate;

// Interleaved 16-bit PCM in host byte order.
struct Pcm16 {
    const int16_t* samples = nullptr;
    size_t frames = 0;  // sample frames (samples / channels)
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
};

class Fingerprinter {
public:
    // Keeps a reference: the module must outlive the fingerprinter. One
    // fingerprinter may serve several threads at once.
    explicit Fingerprinter(const Module& module) : module_(&module) {}

    // The features of one phase. Throws MatchError: Silent when the input
    // holds no signal, TooShort (with the seconds needed) when it gives fewer
    // than kMinFrames frames, RateTooLow below kMinSampleRate; the client's
    // errors pass as they are. Audio that arrives in pieces goes through a
    // FeatureStream instead, which gives the same features.
    Features features(const Pcm16& pcm, uint32_t phase = 0) const;
    // Every phase that still gives kMinFrames frames (phase 0 first); the
    // same errors as features() for phase 0.
    std::vector<Features> query_phases(const Pcm16& pcm) const;

private:
    const Module* module_;
};

// The configuration keys the fingerprinter gives the module (without the
// BV_CONFIG/ prefix), each with its text, and the configuration text of them
// with the Raw output format. A Raw block made with other settings holds
// other frames and bands than the matcher's.
std::vector<std::pair<std::string, std::string>> matching_settings();
const char* raw_frames_config_text();

// The Raw block of a result document (its Base64 DATA); throws MatchError
// (BadRawBlock) when the document carries none.
std::vector<uint8_t> raw_block_from_document(const std::string& document);

}  // namespace brivelstone::match
