// SPDX-License-Identifier: Apache-2.0
// The sliding comparison measures many offsets at once; every distance must
// still be the one the definition gives offset by offset, to the last bit:
// a float dot product summed in order and the runs' means from running sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "brivelstone/match/compare.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"

namespace bm = brivelstone::match;

namespace {

constexpr uint32_t kBands = 15;

bm::Features random_frames(uint32_t frames, uint32_t& state) {
    bm::Features features;
    features.band_count = kBands;
    features.frame_count = frames;
    for (uint32_t i = 0; i < frames * kBands; ++i) {
        state = state * 1664525u + 1013904223u;
        features.values.push_back(static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return features;
}

// Band sums over frames 0..f-1 and sums of squares, summed frame by frame.
struct Running {
    std::vector<std::vector<double>> bands;
    std::vector<double> squares;
    explicit Running(const bm::Features& x)
        : bands(kBands, std::vector<double>(x.frame_count + 1, 0.0)), squares(x.frame_count + 1) {
        for (uint32_t f = 0; f < x.frame_count; ++f) {
            double square = 0;
            for (uint32_t b = 0; b < kBands; ++b) {
                const double v = x.frame(f)[b];
                bands[b][f + 1] = bands[b][f] + v;
                square += v * v;
            }
            squares[f + 1] = squares[f] + square;
        }
    }
};

struct Expected {
    double distance = 1;
    int32_t offset = 0;
    double median = 1;
    std::vector<int32_t> offsets;  // every offset measured, ascending
    std::vector<double> distances;
};

// Every offset in turn, as the distance is defined.
Expected one_by_one(const bm::Features& reference, const bm::Features& query) {
    const Running r(reference), q(query);
    const int32_t frames = static_cast<int32_t>(query.frame_count);
    const uint32_t best_overlap =
        std::max(bm::kMinFrames, std::min(reference.frame_count, query.frame_count) / 2);
    Expected expected;
    bool found = false;
    std::vector<double> all;
    for (int32_t offset = 1 - frames; offset < static_cast<int32_t>(reference.frame_count);
         ++offset) {
        const int32_t q_begin = std::max(0, -offset);
        const int32_t q_end =
            std::min(frames, static_cast<int32_t>(reference.frame_count) - offset);
        if (q_end - q_begin < static_cast<int32_t>(bm::kMinFrames))
            continue;
        const uint32_t count = static_cast<uint32_t>(q_end - q_begin);
        const int32_t r_begin = q_begin + offset, r_end = r_begin + (q_end - q_begin);
        float dot = 0;
        for (uint32_t i = 0; i < count * kBands; ++i)
            dot += query.frame(q_begin)[i] * reference.frame(r_begin)[i];
        double mean_dot = 0, q_mean = 0, r_mean = 0;
        for (uint32_t b = 0; b < kBands; ++b) {
            const double sq = q.bands[b][q_end] - q.bands[b][q_begin];
            const double sr = r.bands[b][r_end] - r.bands[b][r_begin];
            mean_dot += sq * sr;
            q_mean += sq * sq;
            r_mean += sr * sr;
        }
        const double q_energy = q.squares[q_end] - q.squares[q_begin] - q_mean / count;
        const double r_energy = r.squares[r_end] - r.squares[r_begin] - r_mean / count;
        const double distance =
            1.0 - (double{dot} - mean_dot / count) / std::sqrt(q_energy * r_energy);
        all.push_back(distance);
        expected.offsets.push_back(offset);
        expected.distances.push_back(distance);
        if (count >= best_overlap && (!found || distance < expected.distance)) {
            expected.distance = distance;
            expected.offset = offset;
            found = true;
        }
    }
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    expected.median = all[all.size() / 2];
    return expected;
}

}  // namespace

TEST(SlidingComparison, EveryDistanceIsTheOneOffsetByOffsetDefinitionGives) {
    uint32_t state = 7;
    const bm::Features reference = random_frames(90, state);
    // Queries cut from the reference (with noise) before its start, inside
    // it and past its end, and one unrelated: the best offset lies where
    // whole-query and partial overlaps are measured.
    struct Case {
        int32_t start;
        uint32_t frames;
    };
    // The partial overlaps hold kMinFrames frames, the least a best offset takes.
    static_assert(bm::kMinFrames == 8);
    for (const Case c : {Case{-3, 11}, Case{20, 11}, Case{37, 24}, Case{82, 12}, Case{200, 9}}) {
        SCOPED_TRACE(c.start);
        bm::Features query = random_frames(c.frames, state);
        for (uint32_t f = 0; f < c.frames; ++f) {
            const int32_t at = c.start + static_cast<int32_t>(f);
            if (at < 0 || at >= static_cast<int32_t>(reference.frame_count))
                continue;
            for (uint32_t b = 0; b < kBands; ++b)
                query.values[f * kBands + b] =
                    reference.frame(static_cast<uint32_t>(at))[b] + 0.1f * query.frame(f)[b];
        }
        const Expected expected = one_by_one(reference, query);
        const bm::Comparison comparison = bm::compare(reference, {query});
        EXPECT_EQ(comparison.distance, expected.distance);
        EXPECT_EQ(comparison.ratio, expected.distance / expected.median);
        EXPECT_EQ(comparison.offset_seconds, expected.offset * bm::kHopSeconds);
        if (c.start < 100) {
            EXPECT_EQ(expected.offset, c.start);
        }
    }
}

// The profile behind the picture of where a query lies: the distance at every
// offset compare scans, of the phase compare takes, so its lowest point is
// compare's answer.
TEST(SlidingComparison, TheDistanceProfileIsEveryOffsetOfComparesBestPhase) {
    uint32_t state = 11;
    const bm::Features reference = random_frames(60, state);
    // Three phases cut from the reference with more noise, less and more:
    // compare takes the second.
    std::vector<bm::Features> phases;
    for (const float noise : {0.6f, 0.05f, 0.3f}) {
        bm::Features query = random_frames(14, state);
        for (uint32_t f = 0; f < query.frame_count; ++f) {
            for (uint32_t b = 0; b < kBands; ++b)
                query.values[f * kBands + b] =
                    reference.frame(25 + f)[b] + noise * query.frame(f)[b];
        }
        phases.push_back(std::move(query));
    }
    const bm::Comparison comparison = bm::compare(reference, phases);
    ASSERT_EQ(comparison.phase, 1u);
    const bm::DistanceProfile profile = bm::distance_profile(reference, phases);
    EXPECT_EQ(profile.phase, comparison.phase);
    const Expected expected = one_by_one(reference, phases[1]);
    ASSERT_EQ(profile.distances.size(), expected.distances.size());
    ASSERT_EQ(profile.offsets_seconds.size(), expected.offsets.size());
    for (size_t i = 0; i < expected.offsets.size(); ++i) {
        SCOPED_TRACE(expected.offsets[i]);
        EXPECT_EQ(profile.offsets_seconds[i], expected.offsets[i] * bm::kHopSeconds);
        EXPECT_EQ(profile.distances[i], expected.distances[i]);
    }
    const auto lowest = std::min_element(profile.distances.begin(), profile.distances.end());
    EXPECT_EQ(*lowest, comparison.distance);
    EXPECT_EQ(profile.offsets_seconds[static_cast<size_t>(lowest - profile.distances.begin())],
              comparison.offset_seconds);
    EXPECT_EQ(comparison.offset_seconds, 25 * bm::kHopSeconds);
}

TEST(SlidingComparison, TheDistanceProfileRefusesWhatCompareRefuses) {
    uint32_t state = 3;
    const bm::Features reference = random_frames(30, state);
    const bm::Features short_query = random_frames(bm::kMinFrames - 1, state);
    EXPECT_THROW(bm::distance_profile(reference, {short_query}), bm::MatchError);
    EXPECT_THROW(bm::distance_profile(reference, {}), bm::MatchError);
}
