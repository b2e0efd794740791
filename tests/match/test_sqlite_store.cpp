// SPDX-License-Identifier: Apache-2.0
// What is particular to the SQLite file: the schema version and the files it
// refuses, a writer that holds the lock, and readers working while a writer
// commits (the store contract itself is tested in tests/store).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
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

bm::NewTrack random_track(const std::string& path, uint32_t seed) {
    bm::TrackRecord record;
    record.path = path;
    record.content_hash = "h" + std::to_string(seed);
    record.duration_seconds = 42;
    return bm::prepare_track(record, random_features(seed, 40));
}

void sql(const std::string& path, const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

bm::MatchError::Kind open_failure(const std::string& path, bm::OpenMode mode, std::string* text) {
    try {
        auto store = bm::open_sqlite_store(path, mode);
        store->list();
    } catch (const bm::MatchError& error) {
        *text = error.what();
        return error.kind();
    }
    *text = "opened";
    return bm::MatchError::Kind::NotFound;
}

}  // namespace

TEST(SqliteStore, FilesThatAreRefusedWithOneClearLine) {
    TempDir dir;
    const std::string index = dir.file("index.db");
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing)->add_batch({random_track("a", 1)});

    const std::string newer = dir.file("newer.db");
    std::filesystem::copy_file(index, newer);
    sql(newer, "PRAGMA user_version = 99");
    const std::string foreign = dir.file("foreign.db");
    sql(foreign, "CREATE TABLE notes(text TEXT)");
    const std::string garbage = dir.file("garbage.db");
    brivelstone::test::write_bytes(garbage, std::string(8192, 'x'));
    const std::string damaged = dir.file("damaged.db");
    std::filesystem::copy_file(index, damaged);
    {
        // Every page but the first overwritten: the header still reads.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        const std::string junk(16384, '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::string empty = dir.file("empty.db");
    brivelstone::test::write_bytes(empty, "");
    // Not files: SQLite would read them as empty (or wait at the pipe) and
    // write its journal beside them.
    const std::string pipe = dir.file("pipe.db");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.db");
    std::filesystem::create_directory(folder);

    struct Case {
        std::string path;
        bm::OpenMode mode;
        bm::MatchError::Kind kind;
        const char* words;
    };
    const Case cases[] = {
        {newer, bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreNewer, "newer version"},
        {newer, bm::OpenMode::ReadWrite, bm::MatchError::Kind::StoreNewer, "schema 99"},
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
        {dir.file("missing.db"), bm::OpenMode::ReadOnly, bm::MatchError::Kind::StoreReadOnly,
         "cannot open"},
        {dir.file("no/such/dir.db"), bm::OpenMode::CreateIfMissing,
         bm::MatchError::Kind::StoreReadOnly, "cannot open"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(open_failure(c.path, c.mode, &text), c.kind) << c.path << ": " << text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/null-journal"));
    EXPECT_FALSE(std::filesystem::exists("/dev/null-wal"));
    EXPECT_FALSE(std::filesystem::exists(pipe + "-journal"));
}

TEST(SqliteStore, AHeldWriteLockIsReportedAndNothingIsWritten) {
    TempDir dir;
    const std::string index = dir.file("index.db");
    auto store = bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(index.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        store->add_batch({random_track("a", 1), random_track("b", 2)});
        ADD_FAILURE() << "written under another writer's lock";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.kind(), bm::MatchError::Kind::StoreLocked) << error.what();
        EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos);
    }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(store->list().empty());
}

TEST(SqliteStore, ReadersSeeWholeBatchesWhileAWriterCommits) {
    TempDir dir;
    const std::string index = dir.file("index.db");
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing);
    constexpr uint32_t kBatches = 30;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadWrite);
        for (uint32_t b = 0; b < kBatches; ++b) {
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
            do {
                try {
                    const bm::StoreStats stats = store->stats();
                    odd_counts += stats.tracks % 2 != 0;
                    odd_counts += stats.postings != stats.tracks * 39;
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
