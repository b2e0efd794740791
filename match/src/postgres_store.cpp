// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL store. Tables (prefixed, so an index can share a database):
// brivelstone_schema (name/value: the schema version), brivelstone_tracks
// (one row per track with its int8 features and keys as bytea),
// brivelstone_metadata, and brivelstone_postings (key, track, frame),
// hash-partitioned by key with an index on key that carries track and frame,
// so a candidate lookup is an index-only scan of one partition per key.
// Keys are 32-bit unsigned; they are stored in an integer column as the
// signed number with the same bits.
#include "brivelstone/match/postgres_store.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"
#include "postgres_connection.h"
#include "postgres_pool.h"
#include "postgres_schema.h"
#include "stored_row.h"
#include "stored_text.h"

namespace brivelstone::match {
namespace {

// Runs of a batch that met a concurrent insert of the same path.
constexpr int kBatchAttempts = 8;

// PostgreSQL's integer is signed, so keys from 0x80000000 up have 2^32 subtracted: 0x80000000
// becomes -2147483648 and 0xFFFFFFFF becomes -1, while 5 stays 5. Every key that reaches the
// postings table or a query on it passes through here, or it would miss its rows.
int32_t signed_key(uint32_t key) {
    return key >= 0x80000000u ? static_cast<int32_t>(int64_t{key} - 0x100000000LL)
                              : static_cast<int32_t>(key);
}

// Undoes signed_key on a value read back from the database: -1 masked to its low 32 bits is
// 4294967295 again.
uint32_t unsigned_key(int64_t key) {
    return static_cast<uint32_t>(key & 0xFFFFFFFFLL);
}

// An integer[] parameter in PostgreSQL's array text form.
std::string key_array(const std::vector<uint32_t>& keys) {
    // Keys 1 and 0xFFFFFFFF give "{1,-1}", and no keys give "{}", which is a valid empty array.
    std::string text = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(signed_key(keys[i]));
    }
    return text + "}";
}

// Packs the keys for the bytea column, lowest byte first whatever the machine's own order:
// 0x01020304 is stored as 04 03 02 01. The position of a key is its frame number, so the order
// must be kept.
std::vector<uint8_t> keys_bytes(const std::vector<uint32_t>& keys) {
    std::vector<uint8_t> bytes(keys.size() * 4);
    for (size_t i = 0; i < keys.size(); ++i) {
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + static_cast<size_t>(b)] = static_cast<uint8_t>(keys[i] >> (8 * b));
    }
    return bytes;
}

// The inverse of keys_bytes. A tail shorter than four bytes is dropped by the division. Each byte
// is widened to uint32_t before its shift, as a shift by 24 in a signed int could overflow.
std::vector<uint32_t> keys_of_bytes(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> keys(bytes.size() / 4);
    for (size_t i = 0; i < keys.size(); ++i) {
        for (int b = 0; b < 4; ++b)
            keys[i] |= uint32_t{bytes[i * 4 + static_cast<size_t>(b)]} << (8 * b);
    }
    return keys;
}

// Why PostgreSQL's text cannot hold `text` as it is: it takes UTF-8 only.
// Nothing when it can. (A NUL, which would end the parameter early, is
// refused before this by check_stored_text, as in every store.)
const char* text_problem(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
        const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || i + length > text.size())
            return "is not UTF-8 text";
        uint32_t code = lead & (0xFFu >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return "is not UTF-8 text";
            code = code << 6 | (next & 0x3Fu);
        }
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return "is not UTF-8 text";
        i += length;
    }
    return nullptr;
}

// Refuses, before anything is written, a track whose texts the server
// would refuse half-way through a batch or store otherwise than given.
void check_storable(const TrackRecord& record) {
    auto refuse = [&](const char* what, const char* problem) {
        // A NUL would end the message's text: it is shown as \0.
        std::string shown;
        for (const char c : record.path)
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        throw MatchError(
            MatchError::Kind::InvalidText,
            shown + ": the " + what + " " + problem + ", which a PostgreSQL index cannot store");
    };
    if (const char* problem = text_problem(record.path))
        refuse("path", problem);
    for (const auto& [key, value] : record.metadata) {
        if (const char* problem = text_problem(key))
            refuse("metadata key", problem);
        if (const char* problem = text_problem(value))
            refuse("metadata value", problem);
    }
}

class PostgresStore final : public Store {
public:
    PostgresStore(const std::string& url, OpenMode mode, const StoreOptions& options);
    std::optional<ConnectionUse> connection_use() override { return pool_.use(); }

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
    // Runs `work`, a whole transaction, again while it fails for a passing
    // reason (the server restarting, a lost connection, a deadlock), on a
    // new connection when the old one is gone, on a connection leased from
    // the pool.
    template <class Work>
    auto retrying(PgConnection& db, Work&& work) -> decltype(work()) {
        std::optional<decltype(work())> result;
        retry_transient(db, retry_seconds_, [&] { result.emplace(work()); });
        return std::move(*result);
    }
    std::vector<AddOutcome> try_add_batch(PgConnection& db, const std::vector<NewTrack>& batch,
                                          std::vector<AddOutcome>& committing);
    std::optional<TrackRecord> try_one_record(PgConnection& db, const std::string& sql,
                                              const PgParam& param);
    AddOutcome add_one(PgConnection& db, const NewTrack& track, std::vector<Posting>& postings);
    void append_contents(PgConnection& db, const NewTrack& track, TrackId id,
                         std::vector<Posting>& postings);
    void delete_contents(PgConnection& db, TrackId id);
    void flush_postings(PgConnection& db, std::vector<Posting>& postings);
    std::optional<TrackRecord> one_record(PgConnection& db, const char* sql, const PgParam& param);
    void load_metadata(PgConnection& db, std::vector<TrackRecord>& records);

    PgPool pool_;
    // How every transaction starts: a reader's are read-only, each of them,
    // and nothing of the kind is left on the connection.
    const char* begin_;
    const char* begin_snapshot_;
    const double retry_seconds_;
};

PostgresStore::PostgresStore(const std::string& url, OpenMode mode, const StoreOptions& options)
    : pool_(url, options.connections, options.wait_seconds),
      begin_(mode == OpenMode::ReadOnly ? "BEGIN READ ONLY" : "BEGIN"),
      begin_snapshot_(mode == OpenMode::ReadOnly ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"
                                                 : "BEGIN ISOLATION LEVEL REPEATABLE READ"),
      retry_seconds_(retry_seconds()) {
    PgPool::Lease lease = pool_.lease();
    retry_transient(lease.connection(), retry_seconds_,
                    [&] { open_postgres_schema(lease.connection(), mode); });
}

std::vector<AddOutcome> PostgresStore::add_batch(const std::vector<NewTrack>& batch) {
    for (const NewTrack& track : batch) {
        check_stored_text(track.record);  // a NUL, refused as by every store
        check_storable(track.record);
    }
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    // The outcomes of a run whose COMMIT went unanswered (the connection
    // broke): when it did commit, the run again finds those tracks
    // unchanged, under the ids that run gave them, and they are reported
    // as that run made them.
    std::vector<AddOutcome> committing;
    std::vector<AddOutcome> outcomes = retrying(db, [&] {
        for (int attempt = 1;; ++attempt) {
            try {
                return try_add_batch(db, batch, committing);
            } catch (const PgError& error) {
                if (error.state() != "23505" || attempt == kBatchAttempts)
                    throw;
            }
        }
    });
    for (size_t i = 0; i < committing.size() && i < outcomes.size(); ++i) {
        if (outcomes[i].result == AddResult::Unchanged &&
            committing[i].result != AddResult::Unchanged && committing[i].id == outcomes[i].id)
            outcomes[i] = committing[i];
    }
    return outcomes;
}

std::vector<AddOutcome> PostgresStore::try_add_batch(PgConnection& db,
                                                     const std::vector<NewTrack>& batch,
                                                     std::vector<AddOutcome>& committing) {
    PgTransaction transaction(db, begin_);
    const PgResult stored = db.query("SELECT band_count FROM brivelstone_tracks LIMIT 1");
    uint32_t band_count = stored.rows() ? static_cast<uint32_t>(stored.integer(0, 0)) : 0;
    // Rows are locked in path order, so two writers never wait for each other
    // in a circle; outcomes still come in the order of the batch.
    std::vector<size_t> order(batch.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return batch[a].record.path < batch[b].record.path;
    });
    std::vector<AddOutcome> outcomes(batch.size());
    std::vector<Posting> postings;
    for (const size_t i : order) {
        const NewTrack& track = batch[i];
        check_band_count(track, band_count);
        outcomes[i] = add_one(db, track, postings);
    }
    flush_postings(db, postings);
    committing = outcomes;
    transaction.commit();
    committing.clear();
    return outcomes;
}

AddOutcome PostgresStore::add_one(PgConnection& db, const NewTrack& track,
                                  std::vector<Posting>& postings) {
    const char* existing_sql =
        "SELECT id, content_hash FROM brivelstone_tracks WHERE path = $1 FOR UPDATE";
    const std::vector<uint8_t> keys = keys_bytes(track.keys);
    const StoredFeatures& features = track.features;
    PgResult existing = db.query(existing_sql, {pg_text(track.record.path)});
    if (existing.rows() == 0) {
        // A writer elsewhere may insert the same path at this moment: the
        // conflict clause waits for it, and then this one reads its row.
        const PgResult inserted = db.query(
            "INSERT INTO brivelstone_tracks(path, content_hash, duration, band_count,"
            " frame_count, start_seconds, features, keys)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (path) DO NOTHING RETURNING id",
            {pg_text(track.record.path), pg_text(track.record.content_hash),
             pg_real(track.record.duration_seconds), pg_int(features.band_count),
             pg_int(features.frame_count), pg_real(features.start_seconds),
             pg_bytes(features.values.data(), features.values.size()),
             pg_bytes(keys.data(), keys.size())});
        if (inserted.rows() == 1) {
            const TrackId id = inserted.integer(0, 0);
            append_contents(db, track, id, postings);
            return {AddResult::Added, id};
        }
        existing = db.query(existing_sql, {pg_text(track.record.path)});
    }
    const TrackId id = existing.integer(0, 0);
    if (existing.text(0, 1) == track.record.content_hash && !track.rewrite)
        return {AddResult::Unchanged, id};
    flush_postings(db, postings);  // the old postings may still be on their way
    delete_contents(db, id);
    db.query(
        "UPDATE brivelstone_tracks SET content_hash = $2, duration = $3, band_count = $4,"
        " frame_count = $5, start_seconds = $6, features = $7, keys = $8 WHERE id = $1",
        {pg_int(id), pg_text(track.record.content_hash), pg_real(track.record.duration_seconds),
         pg_int(features.band_count), pg_int(features.frame_count), pg_real(features.start_seconds),
         pg_bytes(features.values.data(), features.values.size()),
         pg_bytes(keys.data(), keys.size())});
    append_contents(db, track, id, postings);
    return {AddResult::Replaced, id};
}

void PostgresStore::append_contents(PgConnection& db, const NewTrack& track, TrackId id,
                                    std::vector<Posting>& postings) {
    for (size_t i = 0; i < track.record.metadata.size(); ++i) {
        db.query(
            "INSERT INTO brivelstone_metadata(track, position, key, value)"
            " VALUES ($1, $2, $3, $4)",
            {pg_int(id), pg_int(static_cast<int64_t>(i)), pg_text(track.record.metadata[i].first),
             pg_text(track.record.metadata[i].second)});
    }
    for (size_t frame = 0; frame < track.keys.size(); ++frame)
        postings.push_back({track.keys[frame], id, static_cast<uint32_t>(frame)});
    constexpr size_t kPostingsBuffer = size_t{1} << 19;  // rows held before a COPY
    if (postings.size() > kPostingsBuffer)
        flush_postings(db, postings);
}

void PostgresStore::flush_postings(PgConnection& db, std::vector<Posting>& postings) {
    if (postings.empty())
        return;
    // In key order, each partition's index takes its rows in ascending
    // order: a large load touches each index page once instead of at random.
    std::sort(postings.begin(), postings.end(), [](const Posting& a, const Posting& b) {
        return signed_key(a.key) < signed_key(b.key);
    });
    // COPY text rows: key, track, frame.
    std::string rows;
    rows.reserve(postings.size() * 24);
    for (const Posting& posting : postings) {
        rows += std::to_string(signed_key(posting.key));
        rows += '\t';
        rows += std::to_string(posting.track);
        rows += '\t';
        rows += std::to_string(posting.frame);
        rows += '\n';
    }
    db.copy_in("COPY brivelstone_postings(key, track, frame) FROM STDIN", rows);
    postings.clear();
}

void PostgresStore::delete_contents(PgConnection& db, TrackId id) {
    const PgResult keys =
        db.query("SELECT keys FROM brivelstone_tracks WHERE id = $1", {pg_int(id)}, true);
    if (keys.rows() == 0)
        return;
    db.query("DELETE FROM brivelstone_postings WHERE key = ANY($1::integer[]) AND track = $2",
             {pg_text(key_array(keys_of_bytes(keys.bytes(0, 0)))), pg_int(id)});
    db.query("DELETE FROM brivelstone_metadata WHERE track = $1", {pg_int(id)});
}

bool PostgresStore::remove(TrackId id) {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    // A run whose COMMIT went unanswered after it found the track: a run
    // again finds none, because that one removed it.
    bool committing = false;
    return retrying(db, [&] {
        PgTransaction transaction(db, begin_);
        db.query("SELECT 1 FROM brivelstone_tracks WHERE id = $1 FOR UPDATE", {pg_int(id)});
        delete_contents(db, id);
        const PgResult removed =
            db.query("DELETE FROM brivelstone_tracks WHERE id = $1 RETURNING id", {pg_int(id)});
        const bool found = committing || removed.rows() > 0;
        committing = removed.rows() > 0;
        transaction.commit();
        return found;
    });
}

std::vector<TrackId> PostgresStore::remove_batch(const std::vector<TrackId>& ids) {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    // As in remove: what a run whose COMMIT went unanswered found, a run
    // again finds gone.
    std::vector<TrackId> committing;
    return retrying(db, [&] {
        PgTransaction transaction(db, begin_);
        std::vector<TrackId> removed;
        for (const TrackId id : ids) {
            db.query("SELECT 1 FROM brivelstone_tracks WHERE id = $1 FOR UPDATE", {pg_int(id)});
            delete_contents(db, id);
            const bool found =
                db.query("DELETE FROM brivelstone_tracks WHERE id = $1 RETURNING id", {pg_int(id)})
                    .rows() > 0;
            if (found || std::find(committing.begin(), committing.end(), id) != committing.end())
                removed.push_back(id);
        }
        committing = removed;
        transaction.commit();
        return removed;
    });
}

// record_of reads these columns by position, so the two must change together.
constexpr const char* kRecordColumns =
    "SELECT id, path, content_hash, duration::text FROM brivelstone_tracks";

// Leaves the metadata empty; load_metadata fills it in for all records at once.
TrackRecord record_of(const PgResult& rows, int row) {
    TrackRecord record;
    record.id = rows.integer(row, 0);
    record.path = rows.text(row, 1);
    record.content_hash = rows.text(row, 2);
    record.duration_seconds = rows.real(row, 3);
    return record;
}

std::optional<TrackRecord> PostgresStore::one_record(PgConnection& db, const char* where,
                                                     const PgParam& param) {
    const std::string sql = std::string(kRecordColumns) + where;
    return retrying(db, [&] { return try_one_record(db, sql, param); });
}

std::optional<TrackRecord> PostgresStore::try_one_record(PgConnection& db, const std::string& sql,
                                                         const PgParam& param) {
    PgTransaction transaction(db, begin_);
    const PgResult rows = db.query(sql.c_str(), {param});
    if (rows.rows() == 0)
        return std::nullopt;
    std::vector<TrackRecord> records{record_of(rows, 0)};
    load_metadata(db, records);
    transaction.commit();
    return records.front();
}

void PostgresStore::load_metadata(PgConnection& db, std::vector<TrackRecord>& records) {
    if (records.empty())
        return;
    std::string ids = "{";
    for (size_t i = 0; i < records.size(); ++i)
        ids += (i ? "," : "") + std::to_string(records[i].id);
    ids += "}";
    const PgResult rows = db.query(
        "SELECT track, key, value FROM brivelstone_metadata WHERE track = ANY($1::bigint[])"
        " ORDER BY track, position",
        {pg_text(ids)});
    // Records come by id, and so do their metadata rows.
    size_t at = 0;
    for (int row = 0; row < rows.rows(); ++row) {
        const TrackId track = rows.integer(row, 0);
        while (at < records.size() && records[at].id != track)
            ++at;
        if (at == records.size())
            break;
        records[at].metadata.emplace_back(rows.text(row, 1), rows.text(row, 2));
    }
}

std::optional<TrackRecord> PostgresStore::find(TrackId id) {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return one_record(db, " WHERE id = $1", pg_int(id));
}

std::optional<TrackRecord> PostgresStore::find_path(const std::string& path) {
    // No stored path holds one; sent, the path would end there and name another.
    if (holds_nul(path))
        return std::nullopt;
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return one_record(db, " WHERE path = $1", pg_text(path));
}

std::vector<TrackRecord> PostgresStore::find_content(const std::string& content_hash) {
    if (holds_nul(content_hash))
        return {};
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return retrying(db, [&] {
        PgTransaction transaction(db, begin_snapshot_);
        std::vector<TrackRecord> records;
        const std::string sql =
            std::string(kRecordColumns) + " WHERE content_hash = $1 ORDER BY id";
        const PgResult rows = db.query(sql.c_str(), {pg_text(content_hash)});
        for (int row = 0; row < rows.rows(); ++row)
            records.push_back(record_of(rows, row));
        load_metadata(db, records);
        transaction.commit();
        return records;
    });
}

bool PostgresStore::move(TrackId id, const std::string& from, const std::string& to) {
    TrackRecord named;
    named.path = to;
    check_stored_text(named);
    check_storable(named);
    if (holds_nul(from))
        return false;
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    // As in remove: a run whose COMMIT went unanswered after it moved the
    // track finds it moved, by that run.
    bool committing = false;
    return retrying(db, [&] {
        PgTransaction transaction(db, begin_);
        bool moved = false;
        try {
            db.execute("SAVEPOINT brivelstone_move");
            moved = db.query(
                          "UPDATE brivelstone_tracks SET path = $3 WHERE id = $1 AND path = $2"
                          " AND NOT EXISTS (SELECT 1 FROM brivelstone_tracks WHERE path = $3)"
                          " RETURNING id",
                          {pg_int(id), pg_text(from), pg_text(to)})
                        .rows() > 0;
        } catch (const PgError& error) {
            // Another writer stored a track under `to` meanwhile.
            if (error.state() != "23505")
                throw;
            db.execute("ROLLBACK TO SAVEPOINT brivelstone_move");
        }
        const bool found = committing || moved;
        committing = moved;
        transaction.commit();
        return found;
    });
}

std::vector<TrackRecord> PostgresStore::list() {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return retrying(db, [&] {
        // One snapshot for the rows and their metadata.
        PgTransaction transaction(db, begin_snapshot_);
        std::vector<TrackRecord> records;
        const std::string sql = std::string(kRecordColumns) + " ORDER BY id";
        const PgResult rows = db.query(sql.c_str());
        for (int row = 0; row < rows.rows(); ++row)
            records.push_back(record_of(rows, row));
        load_metadata(db, records);
        transaction.commit();
        return records;
    });
}

std::vector<TrackRecord> PostgresStore::list_after(TrackId after, uint32_t limit) {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return retrying(db, [&] {
        PgTransaction transaction(db, begin_snapshot_);
        std::vector<TrackRecord> records;
        const std::string sql = std::string(kRecordColumns) + " WHERE id > $1 ORDER BY id LIMIT $2";
        const PgResult rows = db.query(sql.c_str(), {pg_int(after), pg_int(limit)});
        for (int row = 0; row < rows.rows(); ++row)
            records.push_back(record_of(rows, row));
        load_metadata(db, records);
        transaction.commit();
        return records;
    });
}

StoreStats PostgresStore::stats() {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return retrying(db, [&] {
        PgTransaction transaction(db, begin_);
        StoreStats stats;
        const PgResult tracks = db.query(
            "SELECT count(*), coalesce(sum(frame_count), 0), coalesce(sum(duration), 0)::text,"
            " coalesce(sum(length(keys)) / 4, 0) FROM brivelstone_tracks");
        stats.tracks = static_cast<uint64_t>(tracks.integer(0, 0));
        stats.frames = static_cast<uint64_t>(tracks.integer(0, 1));
        stats.total_seconds = tracks.real(0, 2);
        stats.postings = static_cast<uint64_t>(tracks.integer(0, 3));
        // The index's band count is that of most tracks; the others are
        // counted with the damaged rows and the too short ones, as matching
        // skips them. octet_length of a bytea reads its size, not its bytes.
        const PgResult bands = db.query(
            "SELECT band_count FROM brivelstone_tracks WHERE band_count BETWEEN 2 AND $1"
            " GROUP BY band_count ORDER BY count(*) DESC, min(id) LIMIT 1",
            {pg_int(int64_t{kMaxBandCount})});
        stats.band_count = bands.rows() ? static_cast<uint32_t>(bands.integer(0, 0)) : 0;
        const PgResult unusable = db.query(
            "SELECT count(*) FROM brivelstone_tracks WHERE band_count NOT BETWEEN 2 AND $1"
            " OR band_count <> $2 OR frame_count::bigint NOT BETWEEN $3::bigint AND $4::bigint"
            " OR octet_length(features) <> band_count::bigint * frame_count",
            {pg_int(int64_t{kMaxBandCount}), pg_int(int64_t{stats.band_count}),
             pg_int(int64_t{kMinFrames}), pg_int(int64_t{std::numeric_limits<uint32_t>::max()})});
        stats.unusable_tracks = static_cast<uint64_t>(unusable.integer(0, 0));
        // Tables and partitions with their indexes and out-of-line storage.
        const PgResult bytes = db.query(
            "SELECT coalesce(sum(pg_total_relation_size(c.oid)), 0) FROM pg_class c"
            " WHERE c.relkind = 'r' AND c.relname LIKE 'brivelstone\\_%'"
            " AND c.relnamespace = current_schema()::regnamespace");
        stats.bytes = static_cast<uint64_t>(bytes.integer(0, 0));
        stats.schema_version = kPostgresSchemaVersion;
        transaction.commit();
        return stats;
    });
}

std::vector<Posting> PostgresStore::lookup(const std::vector<uint32_t>& keys,
                                           uint32_t max_per_key) {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    if (keys.empty())
        return std::vector<Posting>();
    return retrying(db, [&] {
        std::vector<Posting> postings;
        // Each key reads at most max_per_key + 1 postings: a key with more is
        // too common to tell tracks apart and gives none.
        const PgResult rows = db.query(
            "SELECT k.key, p.track, p.frame FROM unnest($1::integer[]) AS k(key)"
            " CROSS JOIN LATERAL (SELECT track, frame, count(*) OVER () AS n FROM"
            " (SELECT track, frame FROM brivelstone_postings WHERE key = k.key LIMIT $2) q) p"
            " WHERE p.n < $2",
            {pg_text(key_array(keys)), pg_int(int64_t{max_per_key} + 1)}, true);
        postings.reserve(static_cast<size_t>(rows.rows()));
        for (int row = 0; row < rows.rows(); ++row) {
            postings.push_back({unsigned_key(rows.integer(row, 0)), rows.integer(row, 1),
                                static_cast<uint32_t>(rows.integer(row, 2))});
        }
        return postings;
    });
}

std::optional<StoredFeatures> PostgresStore::features(TrackId id) {
    // front() is valid even for an unknown id, as features_of returns one entry for each id asked
    // for.
    return features_of({id}).front();
}

std::vector<std::optional<StoredFeatures>> PostgresStore::features_of(
    const std::vector<TrackId>& ids) {
    PgPool::Lease lease = pool_.lease();
    PgConnection& db = lease.connection();
    return retrying(db, [&] {
        std::string list = "{";
        for (size_t i = 0; i < ids.size(); ++i)
            list += (i ? "," : "") + std::to_string(ids[i]);
        list += "}";
        const PgResult rows = db.query(
            "SELECT id, band_count, frame_count, start_seconds::text, features"
            " FROM brivelstone_tracks WHERE id = ANY($1::bigint[])",
            {pg_text(list)}, true);
        std::unordered_map<TrackId, std::vector<size_t>> places;
        for (size_t i = 0; i < ids.size(); ++i)
            places[ids[i]].push_back(i);
        std::vector<std::optional<StoredFeatures>> found(ids.size());
        for (int row = 0; row < rows.rows(); ++row) {
            const TrackId id = rows.integer(row, 0);
            const int64_t band_count = rows.integer(row, 1);
            const int64_t frame_count = rows.integer(row, 2);
            const std::vector<uint8_t> bytes = rows.bytes(row, 4);
            StoredFeatures features;
            // A damaged row sizes nothing: it comes back unusable (band count 0).
            if (stored_row_fits(band_count, frame_count, bytes.size())) {
                features.band_count = static_cast<uint32_t>(band_count);
                features.frame_count = static_cast<uint32_t>(frame_count);
                features.start_seconds = rows.real(row, 3);
                features.values.assign(bytes.begin(), bytes.end());
            }
            for (const size_t i : places[id])  // an id asked for twice gets them twice
                found[i] = features;
        }
        return found;
    });
}

}  // namespace

std::unique_ptr<Store> open_postgres_store(const std::string& url, OpenMode mode,
                                           const StoreOptions& options) {
    return std::make_unique<PostgresStore>(url, mode, options);
}

}  // namespace brivelstone::match
