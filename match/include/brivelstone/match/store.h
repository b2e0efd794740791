// SPDX-License-Identifier: Apache-2.0
// Where an index keeps its tracks: one interface, with an embedded SQLite
// implementation (sqlite_store.h) and room for a server one. Nothing here
// names a storage engine. Every failure is a MatchError of a Store* kind (or
// NotFound), with one plain line; a failed call leaves the store as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brivelstone::match {

using TrackId = int64_t;
using Metadata = std::vector<std::pair<std::string, std::string>>;

// What the store says about one track.
struct TrackRecord {
    TrackId id = 0;  // stable: never reused; a path keeps its id when its track is replaced
    std::string path;
    std::string content_hash;  // of the file's bytes; equal hash, same content
    double duration_seconds = 0;
    Metadata metadata;  // user key/value text, in the order given
};

// The features of a track as stored: frame-major, band_count values per
// frame, each a unit-vector component times kFeatureScale rounded to int8.
inline constexpr float kFeatureScale = 127.0f;
struct StoredFeatures {
    uint32_t band_count = 0;
    uint32_t frame_count = 0;
    double start_seconds = 0;
    std::vector<int8_t> values;
};

// One track to add: its record (id ignored), features and candidate keys
// (key f belongs to frame f): those of stored_keys(features), as
// prepare_track makes them.
struct NewTrack {
    TrackRecord record;
    StoredFeatures features;
    std::vector<uint32_t> keys;
    // Stores the features even when the path already holds this content
    // hash (a rebuild of the index from its files): the outcome is Replaced
    // and the track keeps its id.
    bool rewrite = false;
};

enum class AddResult {
    Added,      // the path was new
    Replaced,   // the path held another content hash; its old features are gone
    Unchanged,  // the path already holds this content hash (and no rewrite was asked); nothing was
                // written
    Moved,      // the content's track, whose file was gone, now stands under the path
                // (Index::admit_file)
};
// "added", "replaced", "unchanged", "moved": the words every host's
// answers name a result by.
const char* add_result_name(AddResult result);

struct AddOutcome {
    AddResult result = AddResult::Added;
    TrackId id = 0;  // the track now stored under the path
};

// One occurrence of a key: the track and the frame its key belongs to.
struct Posting {
    uint32_t key = 0;
    TrackId track = 0;
    uint32_t frame = 0;
};

struct StoreStats {
    uint64_t tracks = 0;
    uint64_t frames = 0;  // stored feature frames over all tracks
    double total_seconds = 0;
    uint64_t postings = 0;
    uint64_t bytes = 0;  // space the store takes (file size, relation sizes)
    uint32_t schema_version = 0;
    uint32_t band_count = 0;  // 0 while empty
    // Tracks matching skips: a damaged row, another band count than the
    // index's, fewer frames than a comparison needs (hand-edited rows).
    uint64_t unusable_tracks = 0;
};

// A server store's pool of connections, opened as they are needed. A
// program's own threads take turns on one connection and wait as long as
// a long batch takes; a service opens several and bounds the wait, so a
// stalled database turns into refusals instead of a queue without end.
struct StoreOptions {
    unsigned connections = 1;  // at least 1
    double wait_seconds = 0;   // for a free connection, then MatchError StoreBusy; 0: no bound
};

// How a store's connections are used now (a server store's pool).
struct ConnectionUse {
    unsigned open = 0;
    unsigned in_use = 0;
    unsigned limit = 0;    // the most it opens
    unsigned waiting = 0;  // callers waiting for a free one
};

// A store may be shared by the threads of a process: its calls take turns
// (on the connections of a server store's pool, several at a time).
class Store {
public:
    virtual ~Store() = default;

    // Adds a batch as one unit: either every track of it is stored or none
    // (a crash mid-batch loses the batch, never a part of it). Outcomes come
    // in the order of `batch`. Refuses (Mismatch) features whose band count
    // differs from the tracks already stored.
    virtual std::vector<AddOutcome> add_batch(const std::vector<NewTrack>& batch) = 0;
    // Removes a track with its features and postings; false when there is none.
    virtual bool remove(TrackId id) = 0;
    // Removes tracks as one unit: all of them or, when it fails, none. The
    // ids of tracks that were there, in the order of `ids`.
    virtual std::vector<TrackId> remove_batch(const std::vector<TrackId>& ids) = 0;

    virtual std::optional<TrackRecord> find(TrackId id) = 0;
    virtual std::optional<TrackRecord> find_path(const std::string& path) = 0;
    // The tracks stored with this content hash, by id.
    virtual std::vector<TrackRecord> find_content(const std::string& content_hash) = 0;
    // Stores track `id` under `to`, keeping everything else of it, when it is
    // still stored under `from` and no track is stored under `to`. False,
    // with nothing changed, when either is not so (another writer was
    // first). Refuses (InvalidText) a name the store cannot hold.
    virtual bool move(TrackId id, const std::string& from, const std::string& to) = 0;
    // Every track, by id.
    virtual std::vector<TrackRecord> list() = 0;
    // Up to `limit` tracks with ids above `after`, by id: a listing taken
    // page by page holds one page at a time (each page is one snapshot;
    // tracks added meanwhile with higher ids show in a later page).
    virtual std::vector<TrackRecord> list_after(TrackId after, uint32_t limit) = 0;
    virtual StoreStats stats() = 0;

    // The postings of the given keys (in no particular order). A key with
    // more than `max_per_key` postings is too common to tell tracks apart and
    // gives none.
    virtual std::vector<Posting> lookup(const std::vector<uint32_t>& keys,
                                        uint32_t max_per_key) = 0;
    // The stored features of a track; nothing when there is no such track.
    // A row whose counts are out of range or do not fit its bytes comes
    // back empty (band_count 0, no values): nothing is sized from it.
    virtual std::optional<StoredFeatures> features(TrackId id) = 0;
    // The stored features of several tracks, in the order of `ids` (nothing
    // for a track that is gone): a server store answers in one round trip.
    // A server store's connections; nothing for a file store, which has one.
    virtual std::optional<ConnectionUse> connection_use() { return std::nullopt; }
    virtual std::vector<std::optional<StoredFeatures>> features_of(
        const std::vector<TrackId>& ids) {
        std::vector<std::optional<StoredFeatures>> found;
        found.reserve(ids.size());
        for (const TrackId id : ids)
            found.push_back(features(id));
        return found;
    }
};

}  // namespace brivelstone::match
