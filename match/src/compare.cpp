// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/compare.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "alignment.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {

// Judges whether two recordings match by the distance of their best alignment relative to the
// median distance over other alignments. compare() scans every phase of the query against the
// whole reference, while compare_near() looks only around an offset already voted for. Both refuse
// unusable input first, keep the phase with the least distance, and then turn its ratio into a
// confidence and a verdict. The ratio that still counts as a match depends on how many frames
// overlap, as ratio_threshold() gives it.
double ratio_threshold(uint32_t overlap_frames) {
    struct Point {
        uint32_t frames;
        double threshold;
    };
    // The loop below needs these in ascending order of frames.
    const Point points[] = {{kShortOverlapFrames, kShortRatioThreshold},
                            {kMiddleOverlapFrames, kMiddleRatioThreshold},
                            {kLongOverlapFrames, kLongRatioThreshold}};
    if (overlap_frames <= points[0].frames)
        return points[0].threshold;
    for (size_t i = 1; i < std::size(points); ++i) {
        if (overlap_frames <= points[i].frames) {
            const Point& a = points[i - 1];
            const Point& b = points[i];
            // Linear between neighbouring points: were they (20, 0.5) and (40, 0.7), an overlap of
            // 30 would give 0.6. The unsigned subtraction cannot wrap, as smaller overlaps have
            // returned already.
            return a.threshold + (b.threshold - a.threshold) * (overlap_frames - a.frames) /
                                     double(b.frames - a.frames);
        }
    }
    return kLongRatioThreshold;
}

// A ratio of 0 gives 1, a ratio at the threshold 0.5, and twice the threshold or more 0. decide()
// relies on that midpoint.
double confidence_of(double ratio, uint32_t overlap_frames) {
    return std::clamp(1.0 - ratio / (2.0 * ratio_threshold(overlap_frames)), 0.0, 1.0);
}

namespace {

void check_usable(const Features& features, const char* which) {
    if (features.frame_count < kMinFrames) {
        throw MatchError(MatchError::Kind::TooShort,
                         std::string("too short: the ") + which + " has " +
                             std::to_string(features.frame_count) + " frames, matching needs " +
                             std::to_string(kMinFrames),
                         kMinSeconds);
    }
}

// Where the query's start lies in the reference when its frame 0 lies on
// reference frame `offset`.
double offset_seconds_of(int32_t offset, const Features& reference, const Features& query) {
    return reference.start_seconds + offset * kHopSeconds - query.start_seconds;
}

// Keeps a phase's scan when it is the best so far.
void keep_best(Comparison& best, bool& any, const AlignmentScan& scan, uint32_t phase,
               double median, const Features& reference, const Features& query) {
    if (!scan.found || (any && scan.distance >= best.distance))
        return;
    any = true;
    best.phase = phase;
    best.distance = scan.distance;
    best.overlap_frames = scan.overlap;
    best.ratio = median > 0 ? scan.distance / median : 1.0;
    best.offset_seconds = offset_seconds_of(scan.offset, reference, query);
    best.overlap_seconds = (scan.overlap - 1) * kHopSeconds + kFrameSamples / kAnalysisRate;
}

// Runs after the last phase, since the confidence needs the winner's ratio and overlap together.
void decide(Comparison& best, bool any) {
    best.confidence = any ? confidence_of(best.ratio, best.overlap_frames) : 0;
    best.same = any && best.confidence >= 0.5;
}

void check_phases(const Features& reference, const std::vector<Features>& query_phases) {
    check_usable(reference, "reference");
    if (query_phases.empty())
        throw MatchError(MatchError::Kind::TooShort, "too short: no query frames", kMinSeconds);
    check_usable(query_phases.front(), "query");
    for (const Features& query : query_phases) {
        if (query.band_count != reference.band_count) {
            throw MatchError(MatchError::Kind::Mismatch,
                             "the recordings were analysed with different band settings");
        }
    }
}

// The ratio's median needs offsets besides the best one. Two recordings of
// about kMinFrames frames each share kMinFrames frames at one or two offsets
// only (a recording compared with itself then has nothing to be told apart
// from, and came out "different" at distance 0), so their scan takes shorter
// overlaps too, down to what gives this many offsets; the best offset still
// needs min_best_overlap frames.
constexpr uint32_t kMinMedianOffsets = 3;

// Frames in common an offset needs to be scanned at all: kMinFrames, or
// fewer for recordings that short (offsets with m frames in common number
// R + Q - 2m + 1).
uint32_t scanned_overlap(uint32_t reference_frames, uint32_t query_frames) {
    const uint32_t total = reference_frames + query_frames;
    const uint32_t fitting =
        total >= kMinMedianOffsets + 1 ? (total + 1 - kMinMedianOffsets) / 2 : 1;
    return std::clamp<uint32_t>(fitting, 1, kMinFrames);
}

// Frames either side of the voted offset searched for the best one: the
// phases' offsets and chance votes next to the true one lie within this.
constexpr int32_t kNearRadius = 8;
// Offsets the sampled median is taken from, about.
constexpr uint32_t kMedianSamples = 64;

}  // namespace

Comparison compare(const Features& reference, const std::vector<Features>& query_phases) {
    check_phases(reference, query_phases);
    const PreparedReference prepared(reference_of(reference));
    Comparison best;
    bool any = false;
    for (uint32_t phase = 0; phase < query_phases.size(); ++phase) {
        const Features& query = query_phases[phase];
        const AlignmentScan scan = scan_alignments(
            prepared, query, scanned_overlap(reference.frame_count, query.frame_count),
            min_best_overlap(reference.frame_count, query.frame_count));
        keep_best(best, any, scan, phase, scan.median, reference, query);
    }
    decide(best, any);
    return best;
}

DistanceProfile distance_profile(const Features& reference,
                                 const std::vector<Features>& query_phases) {
    const Comparison best = compare(reference, query_phases);
    const Features& query = query_phases[best.phase];
    const std::vector<OffsetDistance> every =
        distances_at_every_offset(PreparedReference(reference_of(reference)), query,
                                  scanned_overlap(reference.frame_count, query.frame_count));
    DistanceProfile profile;
    profile.phase = best.phase;
    profile.offsets_seconds.reserve(every.size());
    profile.distances.reserve(every.size());
    for (const OffsetDistance& at : every) {
        profile.offsets_seconds.push_back(offset_seconds_of(at.offset, reference, query));
        profile.distances.push_back(at.distance);
    }
    return profile;
}

Comparison compare_near(const Features& reference, const std::vector<Features>& query_phases,
                        int32_t offset) {
    check_phases(reference, query_phases);
    const uint32_t offsets = reference.frame_count + query_phases.front().frame_count;
    const PreparedReference prepared(reference_of(reference));
    Comparison best;
    bool any = false;
    double median = 1;
    for (uint32_t phase = 0; phase < query_phases.size(); ++phase) {
        const Features& query = query_phases[phase];
        ScanFocus focus{offset, kNearRadius, 0};
        if (phase == 0)
            focus.median_stride = std::max<uint32_t>(1, offsets / kMedianSamples);
        const AlignmentScan scan = scan_alignments(
            prepared, query, scanned_overlap(reference.frame_count, query.frame_count),
            min_best_overlap(reference.frame_count, query.frame_count), focus);
        if (phase == 0 && scan.found)
            median = scan.median;
        keep_best(best, any, scan, phase, median, reference, query);
    }
    decide(best, any);
    return best;
}

}  // namespace brivelstone::match
