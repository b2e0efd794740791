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
        if (count >= best_overlap && (!found || distance < expected.distance))
            expected = {distance, offset, 0}, found = true;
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
    for (const Case c : {Case{-4, 11}, Case{20, 11}, Case{37, 24}, Case{84, 12}, Case{200, 9}}) {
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
