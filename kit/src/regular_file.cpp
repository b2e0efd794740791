// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/regular_file.h"

#include <brivelstone/match/content_hash.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "brivelstone/kit/audio_error.h"

namespace brivelstone::kit {
namespace {

// Tells what kind of thing a path names, and hashes the content of a regular file while refusing
// any other kind. A look by path is only a snapshot, so the hashing function examines the
// descriptor it has opened before its first read. System errors there leave as AudioError with the
// kind CannotOpen, failed reads included.
constexpr size_t kHashReadBytes = size_t{1} << 16;

const char* kind_name(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// Takes errno as a value, since building the message may change it.
[[noreturn]] void throw_system(const char* what, int error) {
    throw AudioError(ErrorKind::CannotOpen, std::string(what) + std::strerror(error), error);
}

// Closes the descriptor on every way out, throws included. A copy would close the same number
// twice, so copying is ruled out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> non_regular_kind(const std::string& path) {
    struct stat info {};
    // A path that cannot be examined gives the same empty answer as a regular file, so an empty
    // answer does not prove that the file exists.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    return std::string(kind_name(info.st_mode));
}

std::string content_hash_of_regular_file(const std::string& path) {
    int fd = -1;
    // Non-blocking, so that a FIFO put in the file's place since it was
    // examined is refused below instead of waiting for a writer.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw_system("cannot open: ", errno);
    const Descriptor file(fd);
    struct stat info {};
    // Asks about the open file, not the path, so the answer holds for the very file read below.
    if (::fstat(fd, &info) != 0)
        throw_system("cannot open: ", errno);
    if (!S_ISREG(info.st_mode))
        throw AudioError(ErrorKind::CannotOpen,
                         std::string("is ") + kind_name(info.st_mode) + ", not a regular file");
    match::ContentHasher hasher;
    char piece[kHashReadBytes];
    for (;;) {
        // A short read is not the end, only 0 is; a read interrupted by a signal is repeated.
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n > 0)
            hasher.update(piece, static_cast<size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            throw_system("cannot read: ", errno);
    }
    return hasher.finish();
}

}  // namespace brivelstone::kit
