// SPDX-License-Identifier: Apache-2.0
#include "sqlite_opening.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

int mode_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::ReadOnly:
            return SQLITE_OPEN_READONLY;
        case OpenMode::ReadWrite:
        case OpenMode::Rebuild:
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

// The bytes SQLite's unix locking takes a shared lock on for a reader and
// an exclusive one for a writer that folds the log into the file.
constexpr off_t kSqliteSharedFirst = 0x40000000 + 2;
constexpr off_t kSqliteSharedSize = 510;
// How long the lock is waited for, as a writer waits for a writer.
constexpr int kLockWaitMs = 5000;
constexpr int kLockRetryMs = 2;

}  // namespace

std::unique_ptr<ImmutableReadGuard> ImmutableReadGuard::take(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw MatchError(MatchError::Kind::StoreReadOnly,
                         path + ": cannot open the index (" + std::strerror(errno) + ")");
    }
    std::unique_ptr<ImmutableReadGuard> guard(new ImmutableReadGuard(path, fd));
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSqliteSharedFirst;
    lock.l_len = kSqliteSharedSize;
    for (int waited = 0; fcntl(fd, F_SETLK, &lock) != 0; waited += kLockRetryMs) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited >= kLockWaitMs) {
            throw MatchError(MatchError::Kind::StoreLocked,
                             path + ": the index is locked by another writer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    }
    // Under the lock: a writer that came first has its log beside the file.
    if (exists(path + "-wal"))
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0)
        throw MatchError(MatchError::Kind::StoreIo, path + ": cannot read the index");
    guard->size_ = info.st_size;
    guard->modified_seconds_ = info.st_mtim.tv_sec;
    guard->modified_nanoseconds_ = info.st_mtim.tv_nsec;
    return guard;
}

ImmutableReadGuard::ImmutableReadGuard(std::string path, int fd)
    : path_(std::move(path)), fd_(fd) {}

ImmutableReadGuard::~ImmutableReadGuard() {
    ::close(fd_);
}

bool ImmutableReadGuard::same_as_start() const {
    struct stat info {};
    return fstat(fd_, &info) == 0 && info.st_size == size_ &&
           info.st_mtim.tv_sec == modified_seconds_ &&
           info.st_mtim.tv_nsec == modified_nanoseconds_;
}

void ImmutableReadGuard::check_unchanged() const {
    if (!same_as_start()) {
        throw MatchError(MatchError::Kind::StoreLocked,
                         path_ +
                             ": the index was written while it was read without a log of its "
                             "own (another user's index, or a folder this reader cannot "
                             "write); run again");
    }
}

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
                             ", not an index",
                         0, S_ISDIR(info.st_mode) ? EISDIR : 0);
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
