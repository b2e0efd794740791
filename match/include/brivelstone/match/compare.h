// SPDX-License-Identifier: Apache-2.0
// Comparing two recordings: the query slides over every offset of the
// reference at which enough frames overlap, and the distance at an offset is
// one minus the correlation of the two runs of overlapping frames, each run
// with its own mean frame taken away (so what counts is how the spectrum
// moves, not the tilt that all music shares). The decision is a ratio test, not a fixed
// distance: the best distance over the offsets divided by the median distance
// over all of them. Recordings of the same music give a best offset far below
// the rest (ratio near 0); unrelated ones give a best offset that is merely
// the luckiest of many (ratio near 1).
//
// Confidence = 1 - ratio / (2 x threshold(overlap)), clamped to 0..1: 1 for an
// exact match, 0.5 at the decision threshold, 0 at twice the threshold or
// more; a match is accepted when its confidence is at least 0.5. The threshold
// depends on the overlap: over more frames the luckiest offset of unrelated
// music lies further from zero, so a longer overlap may have a larger ratio.
// Measured on the fit part of the robustness evaluation (3 to 20 s excerpts
// under codecs, noise, rooms, the telephone band, speed, pitch and tempo
// changes, against 62 tracks): the best wrong track that reached
// verification gave ratios no less than 0.21 over 9 frames, 0.198 over 17,
// 0.213 over 36 and 0.358 over 70; clean excerpts of the right track gave a
// median of 0.01.
#pragma once

#include <cstdint>
#include <vector>

#include "brivelstone/match/features.h"

namespace brivelstone::match {

// The ratio threshold at `overlap_frames` frames: kShortRatioThreshold up to
// kShortOverlapFrames, then rising linearly to kMiddleRatioThreshold at
// kMiddleOverlapFrames and to kLongRatioThreshold at kLongOverlapFrames,
// staying there for longer overlaps.
inline constexpr double kShortRatioThreshold = 0.13;
inline constexpr uint32_t kShortOverlapFrames = 12;
inline constexpr double kMiddleRatioThreshold = 0.16;
inline constexpr uint32_t kMiddleOverlapFrames = 24;
inline constexpr double kLongRatioThreshold = 0.28;
inline constexpr uint32_t kLongOverlapFrames = 100;
double ratio_threshold(uint32_t overlap_frames);
double confidence_of(double ratio, uint32_t overlap_frames);

struct Comparison {
    bool same = false;          // accepted: confidence >= 0.5
    double offset_seconds = 0;  // where the query's start lies in the reference (may be < 0)
    double distance = 1;        // at the best offset: 0 identical, about 1 unrelated, up to 2
    double overlap_seconds = 0;
    uint32_t overlap_frames = 0;
    double ratio = 1;  // best distance / median distance over the offsets
    double confidence = 0;
    uint32_t phase = 0;  // the query phase that gave the best offset
};

// Compares a query (its phases, phase 0 first; see Fingerprinter) with a
// reference. Offsets are taken where at least kMinFrames frames and at least
// half of the shorter recording overlap. Throws MatchError (TooShort) when
// either has fewer than kMinFrames frames, Mismatch for other band counts.
Comparison compare(const Features& reference, const std::vector<Features>& query_phases);

// The distance over the offsets that compare scans, for the query phase
// whose best offset compare takes: a picture of where the query lies in
// the reference. The lowest distance among the offsets with enough overlap
// is compare's `distance`, at its `offset_seconds`; the median of them all
// divides it into compare's `ratio`.
struct DistanceProfile {
    uint32_t phase = 0;
    std::vector<double> offsets_seconds;  // ascending; as Comparison::offset_seconds
    std::vector<double> distances;        // one per offset
};

// Throws as compare does.
DistanceProfile distance_profile(const Features& reference,
                                 const std::vector<Features>& query_phases);

}  // namespace brivelstone::match
