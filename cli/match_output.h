// SPDX-License-Identifier: Apache-2.0
// Lines the matching commands print: text (tab-separated) and JSON Lines.
#pragma once

#include <brivelstone/match/compare.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/segments.h>

#include <string>
#include <vector>

#include "output_format.h"

namespace brivelstone::cli {

// Without the trailing newline.
std::string comparison_line(OutputFormat format, const std::string& reference,
                            const std::string& query, const match::Comparison& comparison);
// Text: one line per match ("QUERY<TAB>no match" when there is none), then
// one per segment (segment_line); JSON: one object with path, matches and
// segments.
std::string identify_lines(OutputFormat format, const std::string& query,
                           const std::vector<match::Match>& matches,
                           const std::vector<match::Segment>& segments);
// The "profile" object a served identify adds for its best match `track`:
// its id, the query's and the track's seconds, and the distance at every
// offset (match::distance_profile), rounded as the matches are.
std::string profile_object(const match::TrackRecord& track, const match::DistanceProfile& profile,
                           double query_seconds);
// One segment of `query`. Text: "QUERY<TAB>segment START-END s<TAB>ID<TAB>
// PATH<TAB>track START-END s<TAB>confidence C"; JSON: the segment's object
// (segment_json) with "query" beside its fields.
std::string segment_line(OutputFormat format, const std::string& query,
                         const match::Segment& segment);
// `path`, `result` (rebuilt, missing or failed) and the track's id.
std::string rebuild_line(OutputFormat format, const std::string& path, const char* result,
                         match::TrackId id);
// A track rebuild could not read: rebuild_line's, and in JSON its "error"
// as fingerprint's error records hold it.
std::string rebuild_failure_line(OutputFormat format, const std::string& path, const char* result,
                                 match::TrackId id, kit::ErrorKind kind, const std::string& why);
std::string track_line(OutputFormat format, const match::TrackRecord& track);
// A track index prune removed ("removed") or, with --dry-run, would remove
// ("missing"). Text: "RESULT<TAB>ID<TAB>PATH"; JSON: track_line's object
// with "result" beside its fields.
std::string prune_line(OutputFormat format, const match::TrackRecord& track, const char* result);
std::string stats_line(OutputFormat format, const std::string& database,
                       const match::StoreStats& stats);
std::string add_line(OutputFormat format, const std::string& path,
                     const match::AddOutcome& outcome);
// One group of duplicates (`tracks` the members' records, in the group's
// order): per member its path, where its start lies in the first member,
// its confidence and whether it is an exact copy (in text four fields:
// PATH, "offset X s", "confidence C", "exact copy" or "same music").
std::string group_line(OutputFormat format, const std::vector<match::TrackRecord>& tracks,
                       const match::DuplicateGroup& group);

// "12.345": three decimals, independent of the locale.
std::string decimal(double value, int places = 3);

}  // namespace brivelstone::cli
