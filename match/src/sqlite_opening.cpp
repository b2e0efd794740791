// SPDX-License-Identifier: Apache-2.0
#include "sqlite_opening.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

int mode_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::ReadOnly:
            return SQLITE_OPEN_READONLY;
        case OpenMode::ReadWrite:
            return SQLITE_OPEN_READWRITE;
        default:
            return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
}

bool is_private_database(const std::string& path) {
    return path.empty() || path == ":memory:";
}

std::string folder_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Whether this process may create files in `folder` (by its effective ids;
// a read-only file system says no to root as well).
bool can_create_in(const std::string& folder) {
    return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string sqlite_file_uri(const std::string& path, const std::string& parameters) {
    static const char kHex[] = "0123456789ABCDEF";
    // An empty authority: a path starting with "//" stays a path.
    std::string uri = "file://";
    for (const char c : std::filesystem::absolute(path).string()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '.' ||
                           c == '_' || c == '~';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        }
    }
    return uri + "?" + parameters;
}

SqliteOpening plan_sqlite_opening(const std::string& path, OpenMode mode) {
    SqliteOpening opening{mode_flags(mode), path, false};
    if (is_private_database(path))
        return opening;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return opening;  // missing: SQLite creates it or says it cannot open it
    if (!S_ISREG(info.st_mode)) {
        throw MatchError(MatchError::Kind::StoreCorrupt,
                         path + ": " + (S_ISDIR(info.st_mode) ? "a folder" : "not a regular file") +
                             ", not an index");
    }
    if (mode != OpenMode::ReadOnly || exists(path + "-wal"))
        return opening;
    // No log: nothing is waiting to be checkpointed and no writer is at work,
    // so the file alone is the whole index.
    const uid_t reader = geteuid();
    const bool foreign = reader != 0 && info.st_uid != reader;
    if (foreign || !can_create_in(folder_of(path))) {
        opening.flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        opening.name = sqlite_file_uri(path, "immutable=1");
        opening.immutable = true;
    }
    return opening;
}

}  // namespace brivelstone::match
