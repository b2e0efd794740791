// SPDX-License-Identifier: Apache-2.0
// Several processes at one SQLite file: first writers meeting at a new file,
// and readers that may not write where the index lies (a read-only folder,
// another user's index). Each case runs in forked children, as separate
// programs would; a child run as root drops to an unprivileged user, since
// root passes every permission check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../host/audio_fixture.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/sqlite_store.h"
#include "support/random_features.h"

namespace bm = brivelstone::match;
namespace fs = std::filesystem;
using brivelstone::test::TempDir;

namespace {

// The conventional unprivileged user and group.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr int kChildFailed = 1;
constexpr int kChildCannotDrop = 2;

bm::NewTrack random_track(const std::string& path, uint32_t seed) {
    bm::TrackRecord record;
    record.path = path;
    record.content_hash = "h" + std::to_string(seed);
    record.duration_seconds = 42;
    return bm::prepare_track(record, random_features(seed, 40));
}

// Runs `body` in a forked child, as user nobody when `drop` is set and the
// test runs as root. Returns the child's exit status; its own lines (why it
// failed) go to standard error.
int in_child(bool drop, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (drop && geteuid() == 0 && (setgid(kNogroup) != 0 || setuid(kNobody) != 0))
            _exit(kChildCannotDrop);
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child: %s\n", error.what());
        }
        std::fflush(stderr);
        _exit(ok ? 0 : kChildFailed);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool reads_tracks(const std::string& index, size_t tracks) {
    auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadOnly);
    const size_t listed = store->list().size();
    const uint64_t counted = store->stats().tracks;
    const bool found = store->features(1).has_value();
    if (listed != tracks || counted != tracks || !found) {
        std::fprintf(stderr, "child: %zu listed, %llu counted, features %s\n", listed,
                     static_cast<unsigned long long>(counted), found ? "found" : "missing");
        return false;
    }
    return true;
}

}  // namespace

TEST(SqliteAccess, FirstWritersOfANewFileAllStoreTheirTracks) {
    constexpr int kTrials = 8;
    constexpr int kWriters = 4;
    for (int trial = 0; trial < kTrials; ++trial) {
        TempDir dir;
        const std::string index = dir.file("new.db");
        // The writers wait at a pipe that opens for all of them at once.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t child = fork();
            if (child == 0) {
                close(gate[1]);
                char byte;
                (void)!read(gate[0], &byte, 1);
                int code = 0;
                try {
                    const std::string name = "w" + std::to_string(w);
                    auto store = bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing);
                    store->add_batch({random_track(name, static_cast<uint32_t>(w + 1))});
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "writer %d: %s\n", w, error.what());
                    code = kChildFailed;
                }
                std::fflush(stderr);
                _exit(code);
            }
            writers.push_back(child);
        }
        close(gate[0]);
        close(gate[1]);
        int failed = 0;
        for (const pid_t child : writers) {
            int status = 0;
            waitpid(child, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(failed, 0) << "trial " << trial;
        auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadOnly);
        EXPECT_EQ(store->list().size(), static_cast<size_t>(kWriters - failed));
    }
}

TEST(SqliteAccess, AnIndexInAFolderTheReaderCannotWriteIsRead) {
    TempDir dir;
    const fs::path folder = dir.path() / "shelf";
    fs::create_directory(folder);
    const std::string index = (folder / "index.db").string();
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing)
        ->add_batch({random_track("a", 1), random_track("b", 2)});
    ASSERT_FALSE(fs::exists(index + "-wal"));  // closed cleanly: all in the file
    // Readable and searchable by everyone, writable by no one.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::group_read |
                                fs::perms::group_exec);
    const int status = in_child(true, [&] { return reads_tracks(index, 2); });
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_NE(status, kChildCannotDrop);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(index + "-shm"));
    EXPECT_FALSE(fs::exists(index + "-wal"));
}

TEST(SqliteAccess, AnotherUsersReaderLeavesNoFilesOfItsOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    TempDir dir;
    // A folder everyone may write to, as a shared or temporary folder is.
    fs::permissions(dir.path(), fs::perms::all);
    const std::string index = dir.file("index.db");
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing)
        ->add_batch({random_track("a", 1), random_track("b", 2)});

    // Nothing open: the reader must not create the log files.
    EXPECT_EQ(in_child(true, [&] { return reads_tracks(index, 2); }), 0);
    for (const char* suffix : {"-wal", "-shm"})
        EXPECT_FALSE(fs::exists(index + suffix)) << suffix;

    // A writer at work: the reader sees its commits through the owner's files
    // and leaves them the owner's.
    auto writer = bm::open_sqlite_store(index, bm::OpenMode::ReadWrite);
    writer->add_batch({random_track("c", 3)});
    ASSERT_TRUE(fs::exists(index + "-wal"));
    EXPECT_EQ(in_child(true, [&] { return reads_tracks(index, 3); }), 0);
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat info {};
        ASSERT_EQ(stat((index + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_uid, geteuid()) << suffix;
    }
    writer->add_batch({random_track("d", 4)});
    EXPECT_EQ(writer->stats().tracks, 4u);
}

TEST(SqliteAccess, AWriterMeetingAReaderWithoutALogNeitherTearsNorHidesItsRead) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const std::string index = dir.file("index.db");
    bm::open_sqlite_store(index, bm::OpenMode::CreateIfMissing)
        ->add_batch({random_track("a", 1), random_track("b", 2)});
    // Each side waits at its pipe for the other's turn.
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    auto signal = [](int fd) { return write(fd, "x", 1) == 1; };
    auto await = [](int fd) {
        char byte;
        return read(fd, &byte, 1) == 1;
    };
    const pid_t child = fork();
    if (child == 0) {
        // Only the ends it uses: a side that ends sees the other's pipe close.
        close(to_child[1]);
        close(to_parent[0]);
        bool ok = setgid(kNogroup) == 0 && setuid(kNobody) == 0;
        try {
            auto store = bm::open_sqlite_store(index, bm::OpenMode::ReadOnly);
            ok = ok && store->list().size() == 2;
            ok = signal(to_parent[1]) && await(to_child[0]) && ok;
            // The writer's commit waits in its log: this read sees the file
            // as it was, whole.
            ok = ok && store->list().size() == 2 && store->features(2).has_value();
            ok = signal(to_parent[1]) && await(to_child[0]) && ok;
            // The log folded into the file under the reader: said, not read.
            try {
                store->list();
                std::fprintf(stderr, "child: read a file that changed under it\n");
                ok = false;
            } catch (const bm::MatchError& error) {
                ok = ok && error.kind() == bm::MatchError::Kind::StoreLocked &&
                     std::string(error.what()).find("written while it was read") !=
                         std::string::npos;
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "child: %s\n", error.what());
            ok = false;
        }
        std::fflush(stderr);
        _exit(ok ? 0 : kChildFailed);
    }
    close(to_child[0]);
    close(to_parent[1]);
    // Whatever fails below, the child is not left waiting.
    struct Reaped {
        pid_t child;
        int to_child;
        int status = -1;
        ~Reaped() {
            close(to_child);
            if (status == -1)
                waitpid(child, &status, 0);
        }
    } reaped{child, to_child[1]};
    ASSERT_TRUE(await(to_parent[0]));
    bm::open_sqlite_store(index, bm::OpenMode::ReadWrite)->add_batch({random_track("c", 3)});
    // Closed, but not folded in while the reader holds the file.
    EXPECT_TRUE(fs::exists(index + "-wal"));
    ASSERT_TRUE(signal(to_child[1]));
    ASSERT_TRUE(await(to_parent[0]));
    {
        auto writer = bm::open_sqlite_store(index, bm::OpenMode::ReadWrite);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        EXPECT_EQ(writer->stats().tracks, 3u);
    }
    ASSERT_TRUE(signal(to_child[1]));
    waitpid(child, &reaped.status, 0);
    close(to_parent[0]);
    EXPECT_TRUE(WIFEXITED(reaped.status) && WEXITSTATUS(reaped.status) == 0) << reaped.status;
    EXPECT_EQ(bm::open_sqlite_store(index, bm::OpenMode::ReadOnly)->list().size(), 3u);
}
