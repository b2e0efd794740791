// SPDX-License-Identifier: Apache-2.0
// Tracks for a simulated large index: each is a chain of segments cut from
// real recordings' features, every segment perturbed on its own (a slightly
// different tempo with frames interpolated between their neighbours, a band
// tilt, per-frame noise), so the index holds many plausible recordings that
// share the statistics, and the near-collisions, of real music.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "brivelstone/match/features.h"

namespace brivelstone::eval {

struct SimulationSettings {
    double mean_track_seconds = 240;
    uint32_t min_segment_frames = 8;
    uint32_t max_segment_frames = 40;
    double max_tempo_change = 0.06;   // segment frames are read at 1 +- this speed
    double band_tilt_sigma = 0.04;    // per-segment offset per band, in unit-vector units
    double frame_noise_sigma = 0.04;  // per-frame, per-band noise, in unit-vector units
};

class SimulatedTrackMaker {
public:
    // `sources` must hold at least one recording with more than
    // min_segment_frames + 2 frames; every source's band count must be the same.
    SimulatedTrackMaker(std::vector<match::Features> sources, SimulationSettings settings,
                        uint64_t seed);

    // One simulated track, different on every call (the sequence depends only on the seed).
    match::Features next();

private:
    void append_segment(const match::Features& source, uint32_t frames, match::Features& out);

    std::vector<match::Features> sources_;
    SimulationSettings settings_;
    std::mt19937_64 random_;
};

}  // namespace brivelstone::eval
