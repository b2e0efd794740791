// SPDX-License-Identifier: Apache-2.0
// Segments: which indexed recordings a query holds, and where. A query may
// hold several recordings one after another (a mix, a radio hour), or one
// only in part; each matched stretch is a segment, with its start and end
// in the query and in the track.
//
// How: the query is cut into windows of kWindowFrames frames (about 10 s)
// every step_frames frames, and each window is identified as a query of its
// own (Index::identify: the same votes, verification and accept rules, so a
// window of unindexed music stays unmatched). Consecutive accepted windows
// of one track at a consistent offset form a segment. Its ends are then
// placed frame by frame: each frame near an end is scored by its correlation
// with the track's frame at the segment's offset (both centred on the mean
// frame of the segment's end window), against half the correlation typical
// of that window, and the cut is put where the frames on either side fit
// their side best (the next segment, the previous one, or none).
#pragma once

#include <cstdint>
#include <vector>

#include "brivelstone/match/features.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/store.h"

namespace brivelstone::match {

// Frames of one window: the 10 s queries whose accept rules the evaluation
// measured (about 10.2 s of audio).
inline constexpr uint32_t kWindowFrames = 38;

struct SegmentSettings {
    uint32_t step_frames = 8;  // frames from one window to the next (about 2 s)
};

struct Segment {
    TrackRecord track;
    double query_start_seconds = 0;  // from the start of the query's audio
    double query_end_seconds = 0;
    double reference_start_seconds = 0;  // where the stretch lies in the track
    double reference_end_seconds = 0;
    // The highest confidence of the segment's windows (see compare.h).
    double confidence = 0;
};

// The segments of a query (its phases, phase 0 first, as Index::identify
// takes them), in the order of the query. Empty when nothing matches.
// `query_seconds`, when known, is where the query's audio ends: a segment
// that reaches its last frame ends there (the frames stop up to a frame
// step short of it). Throws MatchError (TooShort) for a query of fewer
// than kMinFrames frames. `whole_query`, when given, is Index::identify's
// answer for the whole query (any top_k): a query of one window uses it
// rather than searching again.
std::vector<Segment> find_segments(Index& index, const std::vector<Features>& query_phases,
                                   const SegmentSettings& settings = {}, double query_seconds = 0,
                                   const std::vector<Match>* whole_query = nullptr);

}  // namespace brivelstone::match
