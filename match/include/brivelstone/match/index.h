// SPDX-License-Identifier: Apache-2.0
// An index of recordings over a Store: add and remove tracks, identify a
// query among them, find groups of duplicates.
//
// Identify: the query's keys (every phase, each key with its least reliable
// bits flipped one at a time) are looked up; every posting votes for the
// track and the offset it implies; the tracks with the most votes at one
// offset are verified by sliding the query over their stored features
// (compare.h), and accepted by the same ratio test and confidence. A query
// frame votes at most once for a (track, offset), whichever of its phases and
// probes found the posting, and a vote weighs log2(1 + max_per_key / n) for
// a key of n postings: steady passages give the same keys at every phase and
// in many tracks, and counted plainly they outvoted the true track of short
// noisy excerpts in a large index. A query
// of 40 frames or more has votes enough to place it: only its phase 0's keys
// are looked up, its best offset is sought (at every phase) within 3 frames
// of the most-voted one, and the ratio's median is phase 0's over about 64
// evenly spaced offsets (the square-cost scan of every offset and phase, and
// the lookups of every phase, made whole-file queries slow).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivelstone/match/compare.h"
#include "brivelstone/match/features.h"
#include "brivelstone/match/store.h"

namespace brivelstone::match {

struct IndexSettings {
    uint32_t candidates = 10;  // tracks verified per query
    uint32_t flips = 2;        // bit flips probed per key
    // Key probes a query may spend: a short query, which has few keys,
    // flips more of its least reliable bits (up to max_flips), singly and in
    // pairs. Noise flips several bits of a 28-bit key at once, so a 10 s
    // excerpt with noise often had no key left intact.
    uint32_t probe_budget = 600;
    uint32_t max_flips = 8;
    // The budget of a query of fewer than short_query_frames frames (under
    // 6.5 s): its few keys may flip more bits. On the evaluation's fit part
    // 5 s clips under codecs, noise and the telephone band were found 3 to
    // 6 points more often with 2000 than with 600; a 10 s query keeps 600,
    // its search time unchanged.
    uint32_t short_probe_budget = 2000;
    uint32_t short_query_frames = 23;
    // Tracks a short query screens by the distance near their voted offsets
    // to choose the `candidates` it verifies; a long query's votes place it
    // well enough to verify its best-voted ones only.
    uint32_t screened = 300;
    // Postings above which a key is ignored. On the simulated 100,000-track
    // index 2000 gave the same answers as 5000 with fewer postings read.
    uint32_t max_per_key = 2000;
};

struct Match {
    TrackRecord track;
    double offset_seconds = 0;  // where the query's start lies in the track
    double distance = 1;
    double overlap_seconds = 0;
    double ratio = 1;
    double confidence = 0;
};

// The features as the store keeps them (int8), and back.
StoredFeatures quantise(const Features& features);
Features widen(const StoredFeatures& stored);

// A track ready for Index::add: its features quantised and its keys, made
// from the quantised features so that every store sees the same keys.
// Throws MatchError (TooShort, Silent) when the features cannot be matched.
NewTrack prepare_track(TrackRecord record, const Features& features);
// The keys of stored features: those prepare_track gives a track.
std::vector<uint32_t> stored_keys(const StoredFeatures& stored);

// The first step of adding a file, taken before it is decoded: the name its
// track is stored under and, when its content hash settles it, the outcome.
struct Admission {
    std::string path;
    // Unchanged (the path holds this content) or Moved; nothing when the
    // file is to be analysed and added under `path` (Added, or Replaced
    // when the path holds other content: the track keeps its id).
    std::optional<AddOutcome> outcome;
};

// One member of a group of duplicates.
struct DuplicateMember {
    TrackId id = 0;
    // Where the member's start lies in the group's first member (by id):
    // matches chained from it, most certain first.
    double offset_seconds = 0;
    // That of its most certain match with another member of the group.
    double confidence = 0;
    // Another member has the same content hash: the same bytes.
    bool exact_copy = false;
};
using DuplicateGroup = std::vector<DuplicateMember>;

class Index {
public:
    // Keeps a reference: the store must outlive the index.
    explicit Index(Store& store, IndexSettings settings = {});

    // How a file whose bytes have `content_hash` is added, every host
    // alike. Its track is stored under index_path_of(file) (or under the
    // older name find_stored_track finds for it). A file whose content is
    // stored under its path is unchanged; a file new at its path whose
    // content is stored under a path where no file is any more (moved,
    // renamed) takes that track, which keeps its id and metadata: the
    // move is written at once, and the outcome is Moved.
    Admission admit_file(const std::string& file, const std::string& content_hash);
    // The same for a recording stored under `name` exactly as given (one
    // from memory, or a file given a name): unchanged or not, never moved.
    Admission admit_named(const std::string& name, const std::string& content_hash);
    // One batch, as one unit (see Store::add_batch): the tracks of the
    // admissions that gave no outcome, made by prepare_track under their
    // admitted paths.
    std::vector<AddOutcome> add(const std::vector<NewTrack>& batch) {
        return store_->add_batch(batch);
    }
    bool remove(TrackId id) { return store_->remove(id); }
    // The tracks whose stored file is gone: nothing at the path (or a
    // dangling link), never a file that is there but cannot be read, nor a
    // track stored under a name that is no absolute path. By id.
    std::vector<TrackRecord> missing_tracks();
    // Removes the tracks missing_tracks gives as one unit (Store::
    // remove_batch) and gives those removed.
    std::vector<TrackRecord> prune();
    std::vector<TrackRecord> list() { return store_->list(); }
    std::vector<TrackRecord> list_after(TrackId after, uint32_t limit) {
        return store_->list_after(after, limit);
    }
    StoreStats stats() { return store_->stats(); }
    Store& store() { return *store_; }

    // The accepted matches of a query (its phases, phase 0 first), best
    // first, at most `top_k`; empty when nothing matches ("no match").
    // `exclude` leaves one track out (a track looking for its duplicates).
    // Throws MatchError (TooShort) for a query of fewer than kMinFrames frames.
    std::vector<Match> identify(const std::vector<Features>& query_phases, uint32_t top_k,
                                std::optional<TrackId> exclude = std::nullopt);

    // Groups of tracks that match one another (each group by id, groups by
    // their first id); tracks without a duplicate are left out.
    std::vector<std::vector<TrackId>> duplicates();
    // The same groups with where each member lies, how certain and whether
    // it is a copy of another's bytes. `progress` (optional) is told how
    // many tracks of how many were looked for after each.
    std::vector<DuplicateGroup> duplicate_groups(
        const std::function<void(size_t done, size_t total)>& progress = {});

    // Stored tracks that identify and duplicates met and left out, each
    // once: a damaged row, other band settings than the query's (or, for
    // duplicates, the index's), fewer frames than a comparison needs. One
    // such track (a hand-edited row) no longer fails every query that
    // meets it; StoreStats::unusable_tracks counts them all.
    size_t skipped_tracks() const;

private:
    struct SkippedTracks;
    void skip(TrackId id);

    Store* store_;
    IndexSettings settings_;
    std::shared_ptr<SkippedTracks> skipped_;  // shared by copies; identify may run on many threads
};

}  // namespace brivelstone::match
