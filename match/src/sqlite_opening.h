// SPDX-License-Identifier: Apache-2.0
// How an index file is opened: what its path must be, and how a reader
// reads an index it may not write beside. SQLite's write-ahead log needs a
// -wal and a -shm file next to the index, which a reader creates when they
// are missing: in a folder it cannot write (read-only media) that fails, and
// files a reader of another user creates are its own, which the owner then
// cannot write. Such a reader opens the index as immutable instead, when no
// log is there, so no writer is at work.
#pragma once

#include <memory>
#include <string>

#include "brivelstone/match/sqlite_store.h"

namespace brivelstone::match {

struct SqliteOpening {
    int flags = 0;
    std::string name;  // what SQLite opens: the path, or a file: URI
    bool immutable = false;
};

// Throws MatchError (StoreCorrupt) for a path that names something other
// than a regular file (a device, a pipe, a folder): SQLite would read it
// as empty, or wait at it, and write its journal beside it.
SqliteOpening plan_sqlite_opening(const std::string& path, OpenMode mode);

// While an index is read as immutable: a read lock on the bytes SQLite's
// own readers lock, so that a writer starting meanwhile cannot fold its log
// into the file as it closes, and the file's state at the start, so that a
// change (a large write's checkpoint) is reported instead of read torn.
class ImmutableReadGuard {
public:
    // Nothing when a log file has appeared meanwhile (a writer is at work:
    // the index is then read through its files). Throws MatchError.
    static std::unique_ptr<ImmutableReadGuard> take(const std::string& path);
    ImmutableReadGuard(const ImmutableReadGuard&) = delete;
    ImmutableReadGuard& operator=(const ImmutableReadGuard&) = delete;
    ~ImmutableReadGuard();
    // Throws MatchError (StoreLocked) when the file changed since take().
    void check_unchanged() const;

private:
    ImmutableReadGuard(std::string path, int fd);
    bool same_as_start() const;

    std::string path_;
    int fd_;
    long long size_ = 0;
    long long modified_seconds_ = 0;
    long modified_nanoseconds_ = 0;
};

// A file: URI naming `path` with `parameters` ("immutable=1").
std::string sqlite_file_uri(const std::string& path, const std::string& parameters);

}  // namespace brivelstone::match
