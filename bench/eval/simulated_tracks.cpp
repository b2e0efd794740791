// SPDX-License-Identifier: Apache-2.0
#include "simulated_tracks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace brivelstone::eval {

// Builds synthetic feature tracks by chaining short segments from random source recordings. The
// constructor keeps the sources long enough to cut from, next() picks a target length and asks
// append_segment for pieces until it is reached, and append_segment resamples, perturbs and
// renormalizes each piece. All draws come from the one generator random_, so adding, removing or
// reordering a draw changes every later track for the same seed.
SimulatedTrackMaker::SimulatedTrackMaker(std::vector<match::Features> sources,
                                         SimulationSettings settings, uint64_t seed)
    : settings_(settings), random_(seed) {
    for (auto& source : sources)
        if (source.frame_count > settings_.min_segment_frames + 2)
            sources_.push_back(std::move(source));
    // next() relies on this: it reads sources_.front() and picks an index up to size() - 1, which
    // would wrap on an empty list.
    if (sources_.empty())
        throw std::runtime_error("no source recording is long enough for simulated tracks");
    for (const auto& source : sources_)
        if (source.band_count != sources_.front().band_count)
            throw std::runtime_error("simulated-track sources differ in band count");
}

match::Features SimulatedTrackMaker::next() {
    match::Features track;
    track.band_count = sources_.front().band_count;
    std::uniform_real_distribution<double> length(0.5, 1.5);
    // With the default mean of 240 s the target lies between 120 and 360 s, converted to frames.
    const auto wanted =
        static_cast<uint32_t>(settings_.mean_track_seconds * length(random_) / match::kHopSeconds);
    std::uniform_int_distribution<size_t> pick(0, sources_.size() - 1);
    std::uniform_int_distribution<uint32_t> segment(settings_.min_segment_frames,
                                                    settings_.max_segment_frames);
    // Counts the frames really appended, since append_segment may deliver fewer than asked.
    while (track.frame_count < wanted) {
        // Capping at what remains makes the track end exactly at wanted, so the last segment may
        // be shorter than min_segment_frames.
        const uint32_t frames = std::min(segment(random_), wanted - track.frame_count);
        append_segment(sources_[pick(random_)], std::max<uint32_t>(frames, 1), track);
    }
    return track;
}

void SimulatedTrackMaker::append_segment(const match::Features& source, uint32_t frames,
                                         match::Features& out) {
    const uint32_t bands = source.band_count;
    std::uniform_real_distribution<double> tempo(1 - settings_.max_tempo_change,
                                                 1 + settings_.max_tempo_change);
    const double speed = tempo(random_);
    // A short source gives a shorter segment.
    frames = std::min(frames, static_cast<uint32_t>((source.frame_count - 2) / speed));
    // The last source position read is start + (frames - 1) x speed + 1 (the
    // interpolation's right neighbour); keep it inside the source.
    const double span = (frames - 1) * speed + 1;
    // For 100 source frames, 40 output frames and speed 1.05, span is 41.95 and start stays below
    // 57.05.
    std::uniform_real_distribution<double> start_at(0, source.frame_count - 1 - span);
    const double start = start_at(random_);
    std::normal_distribution<double> tilt_noise(0, settings_.band_tilt_sigma);
    std::normal_distribution<double> frame_noise(0, settings_.frame_noise_sigma);
    std::vector<double> tilt(bands);
    for (double& value : tilt)
        value = tilt_noise(random_);
    std::vector<double> frame(bands);
    for (uint32_t i = 0; i < frames; ++i) {
        const double position = start + i * speed;
        const auto left = static_cast<uint32_t>(position);
        // Position 10.25 blends 0.75 of frame 10 with 0.25 of frame 11.
        const double weight = position - left;
        const float* a = source.frame(left);
        const float* b = source.frame(left + 1);
        double mean = 0;
        for (uint32_t band = 0; band < bands; ++band) {
            frame[band] =
                (1 - weight) * a[band] + weight * b[band] + tilt[band] + frame_noise(random_);
            mean += frame[band];
        }
        mean /= bands;
        double norm = 0;
        for (double& value : frame) {
            value -= mean;
            norm += value * value;
        }
        norm = std::sqrt(norm);
        // A frame whose bands are all equal has zero norm after centring; it becomes zeros instead
        // of NaN.
        for (double value : frame)
            out.values.push_back(norm > 0 ? static_cast<float>(value / norm) : 0.0f);
        ++out.frame_count;
    }
}

}  // namespace brivelstone::eval
