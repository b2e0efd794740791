// SPDX-License-Identifier: Apache-2.0
// The SQLite store. Tables: tracks (one row per track, with its int8 features
// as a blob), metadata (key/value text per track), postings (key, track,
// frame) as a table without row ids, so the key order is the table itself and
// a posting costs one small b-tree cell. A removal finds its postings from
// the keys of the stored features, without a second index on the track.
#include "brivelstone/match/sqlite_store.h"

#include <limits>
#include <mutex>

#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"
#include "brivelstone/match/index.h"
#include "sqlite_connection.h"
#include "sqlite_opening.h"
#include "stored_row.h"
#include "stored_text.h"

namespace brivelstone::match {
namespace {

// Marks the file as ours (PRAGMA application_id): "BRVM".
constexpr int64_t kApplicationId = 0x4252564d;

// A read-only index is read through a memory map of this many bytes at most
// (SQLite caps it at its own build limit): a lookup then touches the pages in
// place instead of copying each into the page cache with a system call. A
// 32-bit process keeps room in its address space.
constexpr int64_t kReadOnlyMapBytes = sizeof(void*) >= 8 ? int64_t{1} << 40 : int64_t{256} << 20;

// The column order is a contract with read_features, which reads the columns by number. Both the
// single lookup and features_of prepare this text.
constexpr const char* kSelectFeatures =
    "SELECT band_count, frame_count, start_seconds, features FROM tracks WHERE id = ?";

// The band count of most tracks (of the first stored among equals).
constexpr const char* kIndexBandCount =
    "SELECT band_count FROM tracks WHERE band_count BETWEEN 2 AND ?1"
    " GROUP BY band_count ORDER BY count(*) DESC, min(id) LIMIT 1";

// Tracks matching skips: damaged rows (see stored_row.h), another band
// count than the index's, fewer frames than a comparison needs. length()
// of a blob reads its size, not its bytes.
constexpr const char* kCountUnusable =
    "SELECT count(*) FROM tracks WHERE band_count NOT BETWEEN 2 AND ?1 OR band_count <> ?2"
    " OR frame_count NOT BETWEEN ?3 AND ?4 OR length(features) <> band_count * frame_count";

constexpr const char* kSchema = R"sql(
CREATE TABLE tracks(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  content_hash TEXT NOT NULL,
  duration REAL NOT NULL,
  band_count INTEGER NOT NULL,
  frame_count INTEGER NOT NULL,
  start_seconds REAL NOT NULL,
  features BLOB NOT NULL);
CREATE TABLE metadata(
  track INTEGER NOT NULL,
  position INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(track, position)) WITHOUT ROWID;
CREATE TABLE postings(
  key INTEGER NOT NULL,
  track INTEGER NOT NULL,
  frame INTEGER NOT NULL,
  PRIMARY KEY(key, track, frame)) WITHOUT ROWID;
CREATE INDEX tracks_content ON tracks(content_hash);
)sql";

// A moved file is found by its content: indexes written before moves were
// followed gain the index when first opened for writing.
constexpr const char* kContentIndexName = "tracks_content";
constexpr const char* kContentIndex =
    "CREATE INDEX IF NOT EXISTS tracks_content ON tracks(content_hash)";

class SqliteStore final : public Store {
public:
    SqliteStore(const std::string& path, OpenMode mode, const SqliteOpening& opening,
                std::unique_ptr<ImmutableReadGuard> guard);

    std::vector<AddOutcome> add_batch(const std::vector<NewTrack>& batch) override;
    bool remove(TrackId id) override;
    std::vector<TrackId> remove_batch(const std::vector<TrackId>& ids) override;
    std::optional<TrackRecord> find(TrackId id) override;
    std::optional<TrackRecord> find_path(const std::string& path) override;
    std::vector<TrackRecord> find_content(const std::string& content_hash) override;
    bool move(TrackId id, const std::string& from, const std::string& to) override;
    std::vector<TrackRecord> list() override;
    std::vector<TrackRecord> list_after(TrackId after, uint32_t limit) override;
    StoreStats stats() override;
    std::vector<Posting> lookup(const std::vector<uint32_t>& keys, uint32_t max_per_key) override;
    std::optional<StoredFeatures> features(TrackId id) override;
    std::vector<std::optional<StoredFeatures>> features_of(
        const std::vector<TrackId>& ids) override;

private:
    std::optional<StoredFeatures> read_features(TrackId id);
    std::optional<StoredFeatures> read_features(Statement& statement, TrackId id);
    void open_schema(OpenMode mode);
    void add_content_index();
    void make_current();
    std::optional<TrackRecord> first_record(Statement& statement);
    void load_metadata(TrackRecord& record);
    // Every row of a statement over (id, path, content_hash, duration),
    // each with its metadata.
    std::vector<TrackRecord> records_of(Statement& statement);
    void delete_contents(TrackId id);
    TrackId insert_track(const NewTrack& track, std::optional<TrackId> id);
    uint32_t stored_band_count();

    // Throws when an index read as immutable changed under the reader.
    void check_whole() const {
        if (guard_)
            guard_->check_unchanged();
    }

    std::mutex mutex_;
    std::unique_ptr<ImmutableReadGuard> guard_;  // before db_: outlives the connection
    Connection db_;
};

// The connection takes no locks of its own: every call of the store holds mutex_.
SqliteStore::SqliteStore(const std::string& path, OpenMode mode, const SqliteOpening& opening,
                         std::unique_ptr<ImmutableReadGuard> guard)
    : guard_(std::move(guard)), db_(path, opening.flags | SQLITE_OPEN_NOMUTEX, opening.name) {
    open_schema(mode);
    check_whole();
    // Not for an immutable file: a map of a file that a writer shrank
    // would fault instead of failing.
    if (mode == OpenMode::ReadOnly && !guard_)
        db_.execute(("PRAGMA mmap_size=" + std::to_string(kReadOnlyMapBytes)).c_str());
}

// What the file's header and schema say, read in one snapshot: three
// separate reads could straddle another process's creation of the schema.
struct SchemaMarks {
    int64_t application = 0;
    int64_t version = 0;
    int64_t objects = 0;
    bool empty() const { return objects == 0 && application == 0 && version == 0; }
};

SchemaMarks read_marks(Connection& db) {
    const ReadTransaction reading(db);
    SchemaMarks marks;
    marks.application = db.pragma_integer("PRAGMA application_id");
    marks.version = db.pragma_integer("PRAGMA user_version");
    marks.objects = db.pragma_integer("SELECT count(*) FROM sqlite_schema");
    return marks;
}

void SqliteStore::open_schema(OpenMode mode) {
    // Reading the header is the first touch of the file: a file that is not
    // SQLite fails here, as "not an index or damaged".
    SchemaMarks marks = read_marks(db_);
    const std::string& path = db_.path();
    if (marks.empty()) {
        if (mode == OpenMode::ReadOnly) {
            throw MatchError(MatchError::Kind::StoreCorrupt,
                             path + ": the file is empty, not an index");
        }
        db_.enter_wal_mode();
        // Several first writers may meet at a new file: the one that takes
        // the write lock first creates the schema, the others find it made.
        WriteTransaction transaction(db_);
        marks = read_marks(db_);
        if (marks.empty()) {
            db_.execute(kSchema);
            db_.execute(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
            db_.execute(("PRAGMA user_version=" + std::to_string(kSqliteSchemaVersion)).c_str());
            marks = {kApplicationId, kSqliteSchemaVersion, 1};
        }
        transaction.commit();
    }
    if (marks.application != kApplicationId) {
        throw MatchError(MatchError::Kind::StoreCorrupt,
                         path + ": the file is an SQLite database but not an index");
    } else if (marks.version > kSqliteSchemaVersion) {
        throw MatchError(MatchError::Kind::StoreNewer,
                         path + ": the index was written by a newer version (schema " +
                             std::to_string(marks.version) + "; this program reads up to " +
                             std::to_string(kSqliteSchemaVersion) + ")");
    } else if (marks.version < 1) {
        throw MatchError(MatchError::Kind::StoreCorrupt,
                         path + ": the index records no schema version");
    } else if (marks.version < kSqliteSchemaVersion) {
        if (mode != OpenMode::Rebuild)
            throw MatchError(MatchError::Kind::StoreOlder, older_index_text(path, marks.version));
        make_current();
    }
    if (mode != OpenMode::ReadOnly) {
        db_.enter_wal_mode();
        // In WAL mode NORMAL survives a crash of the process (a kill -9)
        // whole; only a power loss may lose the last commits.
        db_.execute("PRAGMA synchronous=NORMAL");
        add_content_index();
    }
}

// The tables of every version so far are the same; an earlier version's
// features and postings only are of no use. One transaction: a version is
// never recorded over features of another.
void SqliteStore::make_current() {
    db_.enter_wal_mode();
    WriteTransaction transaction(db_);
    db_.execute("DELETE FROM postings");
    db_.execute("UPDATE tracks SET band_count = 0, frame_count = 0, features = x''");
    db_.execute(("PRAGMA user_version=" + std::to_string(kSqliteSchemaVersion)).c_str());
    transaction.commit();
}

void SqliteStore::add_content_index() {
    Statement present(db_.handle(), "SELECT count(*) FROM sqlite_schema WHERE name = ?");
    present.bind(1, std::string(kContentIndexName));
    const bool found = present.step() && present.integer(0) > 0;
    present.reset();
    if (found)
        return;
    WriteTransaction transaction(db_);
    db_.execute(kContentIndex);
    transaction.commit();
}

// The record of a row of (id, path, content_hash, duration), its metadata aside.
TrackRecord record_of(Statement& statement) {
    TrackRecord record;
    record.id = statement.integer(0);
    record.path = statement.text(1);
    record.content_hash = statement.text(2);
    record.duration_seconds = statement.real(3);
    return record;
}

std::optional<TrackRecord> SqliteStore::first_record(Statement& statement) {
    if (!statement.step())
        return std::nullopt;
    TrackRecord record = record_of(statement);
    statement.reset();
    load_metadata(record);
    return record;
}

std::vector<TrackRecord> SqliteStore::records_of(Statement& statement) {
    std::vector<TrackRecord> records;
    while (statement.step()) {
        records.push_back(record_of(statement));
    }
    for (TrackRecord& record : records)
        load_metadata(record);
    check_whole();
    return records;
}

// Appends the pairs to the record in position order. A track without metadata leaves the list as
// it was.
void SqliteStore::load_metadata(TrackRecord& record) {
    Statement statement(db_.handle(),
                        "SELECT key, value FROM metadata WHERE track = ? ORDER BY position");
    statement.bind(1, record.id);
    while (statement.step())
        record.metadata.emplace_back(statement.text(0), statement.text(1));
}

// One row can speak for all, since add_batch refuses a track whose band count differs from the
// stored one.
uint32_t SqliteStore::stored_band_count() {
    return static_cast<uint32_t>(db_.pragma_integer("SELECT band_count FROM tracks LIMIT 1"));
}

void SqliteStore::delete_contents(TrackId id) {
    const std::optional<StoredFeatures> stored = read_features(id);
    if (!stored)
        return;
    Statement metadata(db_.handle(), "DELETE FROM metadata WHERE track = ?");
    metadata.bind(1, id).run();
    size_t found = 0;
    std::vector<uint32_t> track_keys;
    if (stored->band_count != 0)
        track_keys = stored_keys(*stored);
    Statement remove(db_.handle(),
                     "DELETE FROM postings WHERE key = ? AND track = ? AND frame = ?");
    for (size_t frame = 0; frame < track_keys.size(); ++frame) {
        remove.bind(1, int64_t{track_keys[frame]})
            .bind(2, id)
            .bind(3, static_cast<int64_t>(frame))
            .run();
        found += static_cast<size_t>(sqlite().changes(db_.handle()));
    }
    if (found != track_keys.size() || stored->frame_count < kMinFrames) {
        // The features are damaged, or they are not those the postings were
        // made from (an edited row; no track is stored with fewer frames):
        // every posting is looked at once.
        Statement all(db_.handle(), "DELETE FROM postings WHERE track = ?");
        all.bind(1, id).run();
    }
}

// Writes the row, postings and metadata of one track and returns its id. With an id it overwrites
// that track's row, whose old contents add_batch has already deleted; without one SQLite assigns
// the id.
TrackId SqliteStore::insert_track(const NewTrack& track, std::optional<TrackId> id) {
    const StoredFeatures& features = track.features;
    // Removal finds the postings again from the features' keys.
    if (track.keys != stored_keys(features)) {
        // For a replaced track the old contents are already gone at this point. The throw leaves
        // add_batch before its commit, so the rollback restores them.
        throw MatchError(MatchError::Kind::Mismatch,
                         track.record.path + ": the keys are not those of the features");
    }
    // REPLACE drops the old row and writes the new one under the same id, so a changed file keeps
    // its track id. The id comes last in the list so that parameters 1 to 7 mean the same in both
    // texts.
    Statement row(db_.handle(), id ? "REPLACE INTO tracks(path, content_hash, duration, band_count,"
                                     " frame_count, start_seconds, features, id)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                                   : "INSERT INTO tracks(path, content_hash, duration, band_count,"
                                     " frame_count, start_seconds, features)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?)");
    row.bind(1, track.record.path)
        .bind(2, track.record.content_hash)
        .bind(3, track.record.duration_seconds)
        .bind(4, int64_t{features.band_count})
        .bind(5, int64_t{features.frame_count})
        .bind(6, features.start_seconds)
        .bind_blob(7, features.values.data(), features.values.size());
    // Only the REPLACE text has an eighth parameter.
    if (id)
        row.bind(8, *id);
    row.run();
    // A new id must be read from the connection after the row is written, since the postings and
    // metadata below refer to it.
    const TrackId stored = id ? *id : sqlite().last_insert_rowid(db_.handle());
    Statement posting(db_.handle(),
                      "INSERT OR IGNORE INTO postings(key, track, frame) VALUES (?, ?, ?)");
    // Stores the position of each key as its frame, the same numbering delete_contents uses to
    // find the postings again.
    for (size_t frame = 0; frame < track.keys.size(); ++frame) {
        posting.bind(1, int64_t{track.keys[frame]})
            .bind(2, stored)
            .bind(3, static_cast<int64_t>(frame))
            .run();
    }
    Statement metadata(db_.handle(),
                       "INSERT INTO metadata(track, position, key, value) VALUES (?, ?, ?, ?)");
    for (size_t i = 0; i < track.record.metadata.size(); ++i) {
        metadata.bind(1, stored)
            .bind(2, static_cast<int64_t>(i))
            .bind(3, track.record.metadata[i].first)
            .bind(4, track.record.metadata[i].second)
            .run();
    }
    return stored;
}

std::vector<AddOutcome> SqliteStore::add_batch(const std::vector<NewTrack>& batch) {
    for (const NewTrack& track : batch)
        check_stored_text(track.record);
    std::lock_guard lock(mutex_);
    std::vector<AddOutcome> outcomes;
    WriteTransaction transaction(db_);
    uint32_t band_count = stored_band_count();
    Statement existing(db_.handle(), "SELECT id, content_hash FROM tracks WHERE path = ?");
    for (const NewTrack& track : batch) {
        check_band_count(track, band_count);
        existing.bind(1, track.record.path);
        std::optional<TrackId> id;
        std::string hash;
        if (existing.step()) {
            id = existing.integer(0);
            hash = existing.text(1);
        }
        existing.reset();
        if (id && hash == track.record.content_hash && !track.rewrite) {
            outcomes.push_back({AddResult::Unchanged, *id});
            continue;
        }
        if (id)
            delete_contents(*id);
        outcomes.push_back({id ? AddResult::Replaced : AddResult::Added, insert_track(track, id)});
    }
    transaction.commit();
    return outcomes;
}

// Postings and metadata go first, since finding them needs the features in the track's row. An
// unknown id deletes nothing and returns false.
bool SqliteStore::remove(TrackId id) {
    std::lock_guard lock(mutex_);
    WriteTransaction transaction(db_);
    delete_contents(id);
    Statement row(db_.handle(), "DELETE FROM tracks WHERE id = ?");
    row.bind(1, id).run();
    // SQLite reports the rows changed by the latest finished write, so this has to follow the
    // delete from tracks directly.
    const bool removed = sqlite().changes(db_.handle()) > 0;
    transaction.commit();
    return removed;
}

std::vector<TrackId> SqliteStore::remove_batch(const std::vector<TrackId>& ids) {
    std::lock_guard lock(mutex_);
    WriteTransaction transaction(db_);
    std::vector<TrackId> removed;
    for (const TrackId id : ids) {
        delete_contents(id);
        Statement row(db_.handle(), "DELETE FROM tracks WHERE id = ?");
        row.bind(1, id).run();
        if (sqlite().changes(db_.handle()) > 0)
            removed.push_back(id);
    }
    transaction.commit();
    return removed;
}

std::optional<TrackRecord> SqliteStore::find(TrackId id) {
    std::lock_guard lock(mutex_);
    Statement statement(db_.handle(),
                        "SELECT id, path, content_hash, duration FROM tracks WHERE id = ?");
    statement.bind(1, id);
    std::optional<TrackRecord> record = first_record(statement);
    check_whole();
    return record;
}

std::optional<TrackRecord> SqliteStore::find_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    Statement statement(db_.handle(),
                        "SELECT id, path, content_hash, duration FROM tracks WHERE path = ?");
    statement.bind(1, path);
    std::optional<TrackRecord> record = first_record(statement);
    check_whole();
    return record;
}

std::vector<TrackRecord> SqliteStore::find_content(const std::string& content_hash) {
    std::lock_guard lock(mutex_);
    const ReadTransaction reading(db_);
    Statement statement(db_.handle(),
                        "SELECT id, path, content_hash, duration FROM tracks"
                        " WHERE content_hash = ? ORDER BY id");
    statement.bind(1, content_hash);
    return records_of(statement);
}

bool SqliteStore::move(TrackId id, const std::string& from, const std::string& to) {
    TrackRecord named;
    named.path = to;
    check_stored_text(named);
    std::lock_guard lock(mutex_);
    WriteTransaction transaction(db_);
    Statement row(db_.handle(),
                  "UPDATE tracks SET path = ?1 WHERE id = ?2 AND path = ?3"
                  " AND NOT EXISTS (SELECT 1 FROM tracks WHERE path = ?1)");
    row.bind(1, to).bind(2, id).bind(3, from).run();
    const bool moved = sqlite().changes(db_.handle()) > 0;
    transaction.commit();
    return moved;
}

std::vector<TrackRecord> SqliteStore::list() {
    std::lock_guard lock(mutex_);
    // One snapshot for the rows and their metadata.
    const ReadTransaction reading(db_);
    Statement statement(db_.handle(),
                        "SELECT id, path, content_hash, duration FROM tracks ORDER BY id");
    return records_of(statement);
}

std::vector<TrackRecord> SqliteStore::list_after(TrackId after, uint32_t limit) {
    std::lock_guard lock(mutex_);
    const ReadTransaction reading(db_);
    Statement statement(db_.handle(),
                        "SELECT id, path, content_hash, duration FROM tracks WHERE id > ?"
                        " ORDER BY id LIMIT ?");
    statement.bind(1, after);
    statement.bind(2, static_cast<int64_t>(limit));
    return records_of(statement);
}

StoreStats SqliteStore::stats() {
    std::lock_guard lock(mutex_);
    const ReadTransaction reading(db_);  // every figure of one snapshot
    StoreStats stats;
    Statement tracks(db_.handle(),
                     "SELECT count(*), coalesce(sum(frame_count), 0), coalesce(sum(duration), 0),"
                     " coalesce(sum(max(frame_count - ?, 0)), 0) FROM tracks");
    tracks.bind(1, int64_t{kKeyFrameGap});  // a key for every frame but the last few
    if (tracks.step()) {
        stats.tracks = static_cast<uint64_t>(tracks.integer(0));
        stats.frames = static_cast<uint64_t>(tracks.integer(1));
        stats.total_seconds = tracks.real(2);
        stats.postings = static_cast<uint64_t>(tracks.integer(3));
    }
    tracks.reset();
    const int64_t pages =
        db_.pragma_integer("PRAGMA page_count") - db_.pragma_integer("PRAGMA freelist_count");
    stats.bytes = static_cast<uint64_t>(pages * db_.pragma_integer("PRAGMA page_size"));
    stats.schema_version = static_cast<uint32_t>(db_.pragma_integer("PRAGMA user_version"));
    // The index's band count is that of most tracks; the others are
    // counted with the damaged rows and the too short ones.
    Statement bands(db_.handle(), kIndexBandCount);
    bands.bind(1, int64_t{kMaxBandCount});
    stats.band_count = bands.step() ? static_cast<uint32_t>(bands.integer(0)) : 0;
    bands.reset();
    Statement unusable(db_.handle(), kCountUnusable);
    unusable.bind(1, int64_t{kMaxBandCount})
        .bind(2, int64_t{stats.band_count})
        .bind(3, int64_t{kMinFrames})
        .bind(4, int64_t{std::numeric_limits<uint32_t>::max()});
    if (unusable.step())
        stats.unusable_tracks = static_cast<uint64_t>(unusable.integer(0));
    check_whole();
    return stats;
}

std::vector<Posting> SqliteStore::lookup(const std::vector<uint32_t>& keys, uint32_t max_per_key) {
    std::lock_guard lock(mutex_);
    const ReadTransaction reading(db_);
    std::vector<Posting> postings;
    Statement statement(db_.handle(), "SELECT track, frame FROM postings WHERE key = ? LIMIT ?");
    for (const uint32_t key : keys) {
        statement.bind(1, int64_t{key}).bind(2, int64_t{max_per_key} + 1);
        const size_t before = postings.size();
        while (statement.step()) {
            postings.push_back(
                {key, statement.integer(0), static_cast<uint32_t>(statement.integer(1))});
        }
        statement.reset();
        if (postings.size() - before > max_per_key)
            postings.resize(before);  // too common to tell tracks apart
    }
    check_whole();
    return postings;
}

std::optional<StoredFeatures> SqliteStore::features(TrackId id) {
    std::lock_guard lock(mutex_);
    std::optional<StoredFeatures> stored = read_features(id);
    check_whole();
    return stored;
}

std::vector<std::optional<StoredFeatures>> SqliteStore::features_of(
    const std::vector<TrackId>& ids) {
    std::lock_guard lock(mutex_);
    const ReadTransaction reading(db_);
    Statement statement(db_.handle(), kSelectFeatures);
    std::vector<std::optional<StoredFeatures>> found;
    found.reserve(ids.size());
    for (const TrackId id : ids)
        found.push_back(read_features(statement, id));
    check_whole();
    return found;
}

std::optional<StoredFeatures> SqliteStore::read_features(TrackId id) {
    Statement statement(db_.handle(), kSelectFeatures);
    return read_features(statement, id);
}

std::optional<StoredFeatures> SqliteStore::read_features(Statement& statement, TrackId id) {
    statement.bind(1, id);
    if (!statement.step()) {
        statement.reset();
        return std::nullopt;
    }
    const int64_t band_count = statement.integer(0);
    const int64_t frame_count = statement.integer(1);
    const Statement::Bytes blob = statement.blob(3);
    StoredFeatures features;
    // A damaged row sizes nothing: it comes back unusable, and matching
    // skips it instead of failing for every query that meets it.
    if (stored_row_fits(band_count, frame_count, blob.size)) {
        features.band_count = static_cast<uint32_t>(band_count);
        features.frame_count = static_cast<uint32_t>(frame_count);
        features.start_seconds = statement.real(2);
        const auto* values = reinterpret_cast<const int8_t*>(blob.data);
        features.values.assign(values, values + blob.size);
    }
    statement.reset();
    return features;
}

}  // namespace

std::string older_index_text(const std::string& name, int64_t version) {
    return name + ": the index holds fingerprints of an earlier version (schema " +
           std::to_string(version) + "), which this one cannot match; 'brivelstone index rebuild " +
           name + "' fingerprints its tracks again, keeping their ids and metadata";
}

std::unique_ptr<Store> open_sqlite_store(const std::string& path, OpenMode mode) {
    SqliteOpening opening = plan_sqlite_opening(path, mode);
    std::unique_ptr<ImmutableReadGuard> guard;
    if (opening.immutable) {
        guard = ImmutableReadGuard::take(path);
        if (!guard)  // a writer came first: read through its log
            opening = plan_sqlite_opening(path, mode);
    }
    return std::make_unique<SqliteStore>(path, mode, opening, std::move(guard));
}

}  // namespace brivelstone::match
