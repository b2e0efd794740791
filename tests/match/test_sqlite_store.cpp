// SPDX-License-Identifier: Apache-2.0
// What is particular to the SQLite file: the schema version and the files it
// refuses, a writer that holds the lock, and readers working while a writer
// commits (the store contract itself is tested in tests/store).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include "../host/audio_fixture.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/sqlite_store.h"
#include "support/random_features.h"

namespace bm = brivelstone::match;
using brivelstone::test::TempDir;

namespace {

// The features depend on the seed alone, so excerpt_of with the same seed yields frames of this
// very track. The seed also names the content: seed 2 gives the hash "h2", which the content
// lookup further down asks for.
bm::NewTrack random_track(const std::string& path, uint32_t seed) {
    bm::TrackRecord record;
    record.path = path;
    record.content_hash = "h" + std::to_string(seed);
    record.duration_seconds = 42;
    return bm::prepare_track(record, random_features(seed, 40));
}

// Edits the file through a connection of its own, as another program would. SQLite creates a
// missing file here, which is how foreign.db comes about. A failed ASSERT leaves this helper but
// not the test that called it.
void sql(const std::string& path, const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // The message stays null when the statement succeeds, and sqlite3_free accepts null.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Gives the kind of error a file is refused with, and its message in `text`. Exceptions other than
// MatchError pass through and fail the test.
bm::MatchError::Kind open_failure(const std::string& path, bm::OpenMode mode, std::string* text) {
    try {
        auto store = bm::open_sqlite_store(path, mode);
        // Reading the list as well catches damage that shows only once pages behind the header are
        // read.
        store->list();
    } catch (const bm::MatchError& error) {
        *text = error.what();
        return error.kind();
    }
    *text = "opened";
    // Some kind must be returned when nothing was thrown. A case that expects NotFound still fails
    // then, because its words "cannot open" do not occur in "opened".
    return bm::MatchError::Kind::NotFound;
}

}  // namespace

TEST(SqliteStore, FilesThatAreRefusedWithOneClearLine) {
    TempDir dir;
    const std::string index = dir.file("index.db");
    // The temporary store closes at the end of this statement, before the file is copied. The
    // copies take the database file alone, so commits still waiting in a log beside it would be
    // lost to them.
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing)->add_batch({random_track("a", 1)});

    const std::string newer = dir.file("newer.db");
    std::filesystem::copy_file(index, newer);
    // This changes the version number in the header and leaves the tables as they are, so a
    // refusal can come from the version check alone.
    sql(newer, "PRAGMA user_version = 99");
    const std::string older = dir.file("older.db");
    std::filesystem::copy_file(index, older);
    sql(older, "PRAGMA user_version = 1");
    const std::string foreign = dir.file("foreign.db");
    sql(foreign, "CREATE TABLE notes(text TEXT)");
    const std::string garbage = dir.file("garbage.db");
    brivelstone::test::write_bytes(garbage, std::string(8192, 'x'));
    const std::string damaged = dir.file("damaged.db");
    std::filesystem::copy_file(index, damaged);
    {
        // Every page but the first overwritten: the header still reads.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Opening for both reading and writing keeps the old content. The junk then covers bytes
        // 4096 to 20479, and the first 4096 bytes, with the SQLite header and the schema version,
        // stay intact.
        file.seekp(4096);
        const std::string junk(16384, '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::string empty = dir.file("empty.db");
    // SQLite itself takes a file of zero bytes for a valid empty database, so the refusal has to
    // come from the store.
    brivelstone::test::write_bytes(empty, "");
    // Not files: SQLite would read them as empty (or wait at the pipe) and
    // write its journal beside them.
    const std::string pipe = dir.file("pipe.db");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.db");
    std::filesystem::create_directory(folder);

    // One file opened in one mode, with the kind of error expected and a fragment its message must
    // contain.
    struct Case {
        std::string path;
        bm::OpenMode mode;
        bm::MatchError::Kind kind;
        std::string words;
    };
    // The mode matters as much as the file. A newer schema is refused even for Rebuild, while an
    // older one is refused in the three other modes and its message names the rebuild command.
    // CreateIfMissing creates a file but not the folders above it, so a path under no/such is
    // NotFound.
    const Case cases[] = {
        {newer, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreNewer, "newer version"},
        {newer, bm::OpenMode::ReadWrite, bm::MatchError::Kind::StoreNewer, "schema 99"},
        {newer, bm::OpenMode::Rebuild, bm::MatchError::Kind::StoreNewer, "schema 99"},
        {older, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreOlder,
         "'brivelstone index rebuild " + older + "'"},
        {older, bm::OpenMode::ReadWrite, bm::MatchError::Kind::StoreOlder, "(schema 1)"},
        {older, bm::OpenMode::CreateIfMissing, bm::MatchError::Kind::StoreOlder, "index rebuild"},
        {foreign, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreCorrupt, "not an index"},
        {garbage, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreCorrupt, "not an index"},
        {garbage, bm::OpenMode::CreateIfMissing, bm::MatchError::Kind::StoreCorrupt, "damaged"},
        {damaged, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreCorrupt, "damaged"},
        {empty, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreCorrupt, "not an index"},
        {"/dev/null", bm::OpenMode::CreateIfMissing, bm::MatchError::Kind::StoreCorrupt,
         "not a regular file"},
        {"/dev/zero", bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreCorrupt,
         "not a regular file"},
        {pipe, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreCorrupt, "not a regular file"},
        {pipe, bm::OpenMode::CreateIfMissing, bm::MatchError::Kind::StoreCorrupt,
         "not a regular file"},
        {folder, bm::OpenMode::ReadWrite, bm::MatchError::Kind::StoreCorrupt, "a folder"},
        {dir.file("missing.db"), bm::OpenMode::ReadOnly, bm::MatchError::Kind::NotFound,
         "cannot open"},
        {dir.file("missing.db"), bm::OpenMode::ReadWrite, bm::MatchError::Kind::NotFound,
         "cannot open"},
        {dir.file("no/such/dir.db"), bm::OpenMode::CreateIfMissing, bm::MatchError::Kind::NotFound,
         "cannot open"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(open_failure(c.path, c.mode, &text), c.kind) << c.path << ": " << text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // SQLite names its side files by appending a suffix to the path. Their absence shows that the
    // refusal came before SQLite could write next to the device or the pipe.
    EXPECT_FALSE(std::filesystem::exists("/dev/null-journal"));
    EXPECT_FALSE(std::filesystem::exists("/dev/null-wal"));
    EXPECT_FALSE(std::filesystem::exists(pipe + "-journal"));
}

// The system's cause travels with the error, so that hosts raise what the
// system would (a missing file, a folder, a file they may not read).
TEST(SqliteStore, FilesTheSystemRefusesCarryItsErrno) {
    TempDir dir;
    const std::string folder = dir.file("folder.db");
    std::filesystem::create_directory(folder);
    const std::string index = dir.file("index.db");
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing)->add_batch({random_track("a", 1)});
    struct Case {
        std::string path;
        bm::OpenMode mode;
        int system_error;
    };
    const Case cases[] = {
        {dir.file("missing.db"), bm::OpenMode::ReadOnly, ENOENT},
        {dir.file("missing.db"), bm::OpenMode::ReadWrite, ENOENT},
        {dir.file("no/such/dir.db"), bm::OpenMode::CreateIfMissing, ENOENT},
        {folder, bm::OpenMode::ReadOnly, EISDIR},
        {folder, bm::OpenMode::CreateIfMissing, EISDIR},
    };
    for (const Case& c : cases) {
        try {
            // Opening and listing form one expression, so the failure below is recorded only if
            // both went through.
            bm::open_sqlite_store(c.path, c.mode)->list();
            ADD_FAILURE() << c.path << " opened";
        } catch (const bm::MatchError& error) {
            EXPECT_EQ(error.system_error(), c.system_error) << c.path << ": " << error.what();
        }
    }
    // A store's own failure is not the system's.
    sql(index, "PRAGMA user_version = 99");
    try {
        bm::open_sqlite_store(index, bm::OpenMode::ReadOnly)->list();
        ADD_FAILURE() << "a newer store opened";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.system_error(), 0) << error.what();
    }
}

TEST(SqliteStore, AHeldWriteLockIsReportedAndNothingIsWritten) {
    TempDir dir;
    const std::string index = dir.file("index.db");
    // The store is opened before the lock is taken, because creating a new index has to write to
    // the file itself.
    auto store = bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(index.c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock until its
    // first statement, and add_batch would get through.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        store->add_batch({random_track("a", 1), random_track("b", 2)});
        ADD_FAILURE() << "written under another writer's lock";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.kind(), bm::MatchError::Kind::StoreLocked) << error.what();
        EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos);
    }
    // The lock is released before the list is read. An empty list then shows that neither of the
    // two tracks was stored, not even the first.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(store->list().empty());
}

// One writer adds tracks in pairs while three readers, each with its own store, keep checking what
// they see. Two tracks to a batch turn a half-visible batch into an odd count.
TEST(SqliteStore, ReadersSeeWholeBatchesWhileAWriterCommits) {
    TempDir dir;
    const std::string index = dir.file("index.db");
    // The file must exist before the threads start, since neither ReadWrite nor ReadOnly creates
    // one.
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing);
    constexpr uint32_t kBatches = 30;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadWrite);
        for (uint32_t b = 0; b < kBatches; ++b) {
            // Batch b stores tracks t(2b) and t(2b+1) with seeds 2b+1 and 2b+2. The last batch, b
            // = 29, adds t58 and t59 with seeds 59 and 60, so no path or hash repeats and the
            // total is 60.
            store->add_batch({random_track("t" + std::to_string(2 * b), 2 * b + 1),
                              random_track("t" + std::to_string(2 * b + 1), 2 * b + 2)});
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> odd_counts{0}, reads{0}, failures{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadOnly);
            // The condition is tested after the pass, so each reader makes at least one even if
            // the writer has already finished. That is why three reads can be demanded at the end.
            do {
                try {
                    const bm::StoreStats stats = store->stats();
                    odd_counts += stats.tracks % 2 != 0;
                    // Each track has 40 frames and so 40 - kKeyFrameGap postings. The equation
                    // holds only if stats() takes both counts from the same state of the file:
                    // tracks counted before a commit and postings after it would break it.
                    odd_counts += stats.postings != stats.tracks * (40 - bm::kKeyFrameGap);
                    // Commits may fall between list() and the features() calls. This writer only
                    // adds tracks, so every listed id must still have its features.
                    for (const bm::TrackRecord& track : store->list())
                        failures += !store->features(track.id).has_value();
                    ++reads;
                } catch (const std::exception&) {
                    ++failures;
                }
            } while (!done);
        });
    }
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(odd_counts, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_GE(reads, 3);
    auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadOnly);
    EXPECT_EQ(store->stats().tracks, 2 * kBatches);
}

namespace {

// Frames `first` to `first + count` of a track's random features.
bm::Features excerpt_of(uint32_t seed, uint32_t first, uint32_t count) {
    const bm::Features whole = random_features(seed, 40);
    // Copying the whole first carries over the band count and any other fields; the frame count
    // and the values are then replaced.
    bm::Features part = whole;
    part.frame_count = count;
    // Values lie frame after frame, so frame f starts at f * band_count. excerpt_of(3, 5, 30)
    // takes frames 5 to 34; first + count must not exceed the 40 frames generated.
    part.values.assign(whole.values.begin() + first * whole.band_count,
                       whole.values.begin() + (first + count) * whole.band_count);
    return part;
}

// Counts through a separate connection, and so sees committed rows only. The result stays -1 if
// the file cannot be opened or queried, which keeps a failure apart from a track without postings.
int64_t postings_of(const std::string& path, bm::TrackId track) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM postings WHERE track = ?", -1, &statement,
                           nullptr);
        sqlite3_bind_int64(statement, 1, track);
        if (sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // SQLite usually hands out a connection even when opening fails, so it is closed on both
    // paths.
    sqlite3_close(db);
    return count;
}

}  // namespace

// An index of the schema before the matcher's own frame grid: opened for a
// rebuild, it is made current with its tracks, ids and metadata, and without
// the features nothing can be matched with any more; adding the tracks
// again makes them usable.
TEST(SqliteStore, AnOlderIndexOpenedForARebuildKeepsItsTracksAndDropsItsFeatures) {
    TempDir dir;
    const std::string index_path = dir.file("index.db");
    {
        auto store = bm::open_sqlite_store(index_path, bm::OpenMode::CreateIfMissing);
        bm::NewTrack first = random_track("a", 1);
        first.record.metadata = {{"artist", "A"}, {"year", "1999"}};
        store->add_batch({first, random_track("b", 2)});
        // Removing id 2 leaves the ids 1 and 3. The gap would show if the rebuild numbered the
        // tracks anew.
        store->remove(2);
        store->add_batch({random_track("c", 3)});
    }
    // The file still holds full features and postings under the lowered version number, so their
    // absence below is the work of opening it for a rebuild.
    sql(index_path, "PRAGMA user_version = 1");
    auto store = bm::open_sqlite_store(index_path, bm::OpenMode::Rebuild);
    EXPECT_EQ(store->stats().schema_version, bm::kSqliteSchemaVersion);
    const std::vector<bm::TrackRecord> tracks = store->list();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, 1);
    EXPECT_EQ(tracks[0].path, "a");
    EXPECT_EQ(tracks[0].metadata, (bm::Metadata{{"artist", "A"}, {"year", "1999"}}));
    EXPECT_EQ(tracks[1].id, 3);
    EXPECT_EQ(postings_of(index_path, 1), 0);
    EXPECT_EQ(postings_of(index_path, 3), 0);
    EXPECT_EQ(store->stats().unusable_tracks, 2u);
    bm::Index index(*store);
    // Frames 5 to 34 of track 3 are the query that finds it further down, so the empty result here
    // comes from the dropped features and not from a poor excerpt.
    EXPECT_TRUE(index.identify({excerpt_of(3, 5, 30)}, 3).empty());

    bm::NewTrack again = random_track("c", 3);
    // Path and content hash equal those already stored, so this flag alone tells the store that
    // the features are to be written again.
    again.rewrite = true;
    const std::vector<bm::AddOutcome> outcomes = store->add_batch({again});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, bm::AddResult::Replaced);
    EXPECT_EQ(outcomes[0].id, 3);
    EXPECT_EQ(store->stats().unusable_tracks, 1u);
    // The same Index object answers as before the batch, so it must notice tracks added to the
    // store after it was built.
    const std::vector<bm::Match> found = index.identify({excerpt_of(3, 5, 30)}, 3);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().track.id, 3);
    // This closes the writing store before the file is opened read-only. `index` refers to the
    // store and must not be searched after this.
    store.reset();
    // Now current: any mode opens it.
    EXPECT_NO_THROW(bm::open_sqlite_store(index_path, bm::OpenMode::ReadOnly)->list());
}

// Each case gives track 2 sizes that contradict its bytes, the index's band count or its own
// postings. The store must count the row as unusable, searches must pass over it, and removal must
// still clear it completely.
TEST(SqliteStore, AHandEditedRowIsSkippedAndCountedNeverSizedFrom) {
    struct Case {
        const char* what;
        const char* edit;  // applied to track 2 of three
    };
    // Features take one byte a value, so some edits agree with themselves: 33 * 40 bytes for 33
    // bands, 320 for 8 bands, 48 for 3 frames. A check of bands times frames against the bytes
    // would pass these. With no bands, the product is 0 for any frame count and matches an empty
    // blob. 4294967296 frames become 0 when cut to 32 bits, and -1 becomes 4294967295.
    const Case cases[] = {
        {"no bands, -1 frames", "UPDATE tracks SET band_count = 0, frame_count = -1 WHERE id = 2"},
        {"no bands, 2^32 - 1 frames, no bytes",
         "UPDATE tracks SET band_count = 0, frame_count = 4294967295, features = zeroblob(0)"
         " WHERE id = 2"},
        {"33 bands that fit the bytes",
         "UPDATE tracks SET band_count = 33, features = zeroblob(33 * 40) WHERE id = 2"},
        {"no bands", "UPDATE tracks SET band_count = 0 WHERE id = 2"},
        {"33 bands", "UPDATE tracks SET band_count = 33 WHERE id = 2"},
        {"2^32 frames", "UPDATE tracks SET frame_count = 4294967296 WHERE id = 2"},
        {"bytes cut short", "UPDATE tracks SET features = substr(features, 1, 100) WHERE id = 2"},
        {"other bands",
         "UPDATE tracks SET band_count = 8, features = substr(features, 1, 320)"
         " WHERE id = 2"},
        {"3 frames",
         "UPDATE tracks SET frame_count = 3, features = substr(features, 1, 3 * 16) WHERE id = 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string index_path = dir.file("index.db");
        bm::open_sqlite_store(index_path, bm::OpenMode::CreateIfMissing)
            ->add_batch({random_track("a", 1), random_track("b", 2), random_track("c", 3)});
        sql(index_path, c.edit);
        auto store = bm::open_sqlite_store(index_path, bm::OpenMode::ReadWrite);
        EXPECT_EQ(store->stats().unusable_tracks, 1u);
        // The index keeps its band count whatever the edited row claims.
        EXPECT_EQ(store->stats().band_count, bm::kDefaultBandCount);

        bm::Index index(*store);
        // A query of the edited track meets it and goes on without it; a
        // query of another track is answered as before.
        std::vector<bm::Match> found;
        EXPECT_NO_THROW(found = index.identify({excerpt_of(2, 10, 20)}, 3));
        for (const bm::Match& match : found)
            EXPECT_NE(match.track.id, 2);
        EXPECT_EQ(index.skipped_tracks(), 1u);
        EXPECT_NO_THROW(found = index.identify({excerpt_of(3, 5, 30)}, 3));
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front().track.id, 3);
        EXPECT_NO_THROW(index.duplicates());
        // Still one after another query and duplicates(): meeting the same row again does not
        // raise the count.
        EXPECT_EQ(index.skipped_tracks(), 1u);

        // Removed with its postings, whatever its counts say.
        ASSERT_GT(postings_of(index_path, 2), 0);
        EXPECT_TRUE(store->remove(2));
        EXPECT_EQ(postings_of(index_path, 2), 0);
        // Track 1 keeps all its postings, so the removal was confined to track 2.
        EXPECT_EQ(postings_of(index_path, 1), 40 - bm::kKeyFrameGap);
        EXPECT_EQ(store->stats().unusable_tracks, 0u);
    }
}

// A moved file is found by its content through an index of content hashes:
// a file written before there was one gains it when a writer opens it, and
// a reader leaves the file as it is.
TEST(SqliteStore, AnOlderIndexGainsTheContentIndexWhenOpenedForWriting) {
    TempDir dir;
    const std::string index_path = dir.file("index.db");
    bm::open_sqlite_store(index_path, bm::OpenMode::CreateIfMissing)
        ->add_batch({random_track("/a", 1), random_track("/b", 2)});
    // Recognises the index by the column in its definition and not by its name. As in postings_of,
    // -1 means the query failed.
    auto content_indexes = [&] {
        sqlite3* db = nullptr;
        int64_t count = -1;
        if (sqlite3_open(index_path.c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM sqlite_schema WHERE type = 'index'"
                               " AND tbl_name = 'tracks' AND sql LIKE '%(content_hash)%'",
                               -1, &statement, nullptr);
            if (sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return count;
    };
    EXPECT_EQ(content_indexes(), 1);
    // The schema version stays current here, so a writer has to look for the index itself and
    // cannot go by the version.
    sql(index_path, "DROP INDEX tracks_content");
    ASSERT_EQ(content_indexes(), 0);
    // The lookup works without the index too, which affects its speed and not its result.
    EXPECT_EQ(bm::open_sqlite_store(index_path, bm::OpenMode::ReadOnly)->find_content("h2").size(),
              1u);
    EXPECT_EQ(content_indexes(), 0);
    auto store = bm::open_sqlite_store(index_path, bm::OpenMode::ReadWrite);
    // Opening alone has created and committed the index: a separate connection sees it before the
    // store is asked to write anything.
    EXPECT_EQ(content_indexes(), 1);
    const std::vector<bm::TrackRecord> found = store->find_content("h2");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/b");
}
