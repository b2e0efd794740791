// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>

#include "simulated_tracks.h"

namespace brivelstone::eval {
namespace {

// A source of unit frames, each a different rotation of one pattern.
match::Features source_features(uint32_t frames) {
    match::Features features;
    features.band_count = 15;
    features.frame_count = frames;
    for (uint32_t f = 0; f < frames; ++f) {
        double norm = 0;
        std::vector<double> frame(15);
        for (uint32_t b = 0; b < 15; ++b) {
            // Moving to the next frame shifts the phase by 0.3, so neighbouring frames are similar
            // but not equal.
            frame[b] = std::sin(0.7 * b + 0.3 * f);
            norm += frame[b] * frame[b];
        }
        // The norm is known only after all 15 bands are computed, hence the second pass.
        for (double value : frame)
            features.values.push_back(static_cast<float>(value / std::sqrt(norm)));
    }
    return features;
}

TEST(SimulatedTracks, AreUnitFramesOfPlausibleLengthSameForASeedAndDifferentFromEachOther) {
    SimulationSettings settings;
    SimulatedTrackMaker maker({source_features(300), source_features(20)}, settings, 7);
    // Same sources, settings and seed as the first maker, so its first track must match value for
    // value, while a second call on one maker must move on to a different track.
    SimulatedTrackMaker again({source_features(300), source_features(20)}, settings, 7);
    const match::Features first = maker.next();
    const match::Features second = maker.next();
    EXPECT_EQ(first.values, again.next().values);
    EXPECT_NE(first.values, second.values);
    for (const match::Features* track : {&first, &second}) {
        ASSERT_EQ(track->band_count, 15u);
        // Checked before the loop below reads 15 values from each frame.
        ASSERT_EQ(track->values.size(), size_t{track->frame_count} * 15);
        const double seconds = track->frame_count * match::kHopSeconds;
        // Lengths lie between half and one and a half times the mean, with one hop of slack on
        // either side for whole frames.
        EXPECT_GE(seconds, 0.5 * settings.mean_track_seconds - match::kHopSeconds);
        EXPECT_LE(seconds, 1.5 * settings.mean_track_seconds + match::kHopSeconds);
        for (uint32_t f = 0; f < track->frame_count; ++f) {
            double norm = 0, sum = 0;
            for (uint32_t b = 0; b < 15; ++b)
                norm += track->frame(f)[b] * track->frame(f)[b], sum += track->frame(f)[b];
            ASSERT_NEAR(norm, 1.0, 1e-5) << "frame " << f;
            // The source frames have unit norm but do not in general sum to zero, so the maker
            // itself has to centre its frames as well as scale them.
            ASSERT_NEAR(sum, 0.0, 1e-5) << "frame " << f;
        }
    }
}

TEST(SimulatedTracks, RefuseSourcesTooShortForASegment) {
    // A 5-frame source is refused in the constructor, whereas the 20-frame source above is
    // accepted.
    EXPECT_THROW(SimulatedTrackMaker({source_features(5)}, {}, 1), std::runtime_error);
}

}  // namespace
}  // namespace brivelstone::eval
