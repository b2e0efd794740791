// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "brivelstone/kit/audio_error.h"

namespace brivelstone::kit {
namespace {

// A pipe is read in pieces of at least this much (read() returns what has
// arrived, so asking for more never waits for more).
constexpr size_t kPipeReadBytes = size_t{64} << 10;
// A pipe can seek forward this far past what has arrived; further is
// refused, as a decoder looking for chunks after the audio would otherwise
// make it read the whole stream into memory (or forever).
constexpr int64_t kPipeSeekAheadBytes = int64_t{1} << 16;
// Dropped bytes are removed from the front of the buffer in runs this long.
constexpr size_t kCompactBytes = size_t{256} << 10;

[[noreturn]] void throw_system(ErrorKind kind, const std::string& what, int error) {
    throw AudioError(kind, what + std::strerror(error), error);
}

}  // namespace

DescriptorStream::DescriptorStream(const std::string& path) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0)
            throw_system(ErrorKind::CannotOpen, "cannot open: ", errno);
        owns_fd_ = true;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        if (owns_fd_)
            ::close(fd_);
        throw_system(ErrorKind::CannotOpen, "cannot open: ", error);
    }
    if (S_ISDIR(info.st_mode)) {
        if (owns_fd_)
            ::close(fd_);
        throw AudioError(ErrorKind::CannotOpen, "cannot open: is a directory", EISDIR);
    }
    if (S_ISREG(info.st_mode)) {
        // Standard input redirected from a file may start anywhere in it.
        const off_t start = ::lseek(fd_, 0, SEEK_CUR);
        seekable_ = start >= 0;
        base_ = seekable_ ? static_cast<int64_t>(start) : 0;
        size_ = static_cast<int64_t>(info.st_size) - base_;
    }
}

DescriptorStream::~DescriptorStream() {
    if (owns_fd_)
        ::close(fd_);
}

size_t DescriptorStream::read(void* destination, size_t count) {
    if (count == 0)
        return 0;
    if (seekable_) {
        for (;;) {
            const ssize_t got =
                ::pread(fd_, destination, count, static_cast<off_t>(base_ + position_));
            if (got >= 0) {
                position_ += got;
                return static_cast<size_t>(got);
            }
            if (errno != EINTR)
                throw_system(ErrorKind::DecodeFailed, "reading failed: ", errno);
        }
    }
    const int64_t wanted_end = position_ + static_cast<int64_t>(count);
    fill_to(wanted_end);
    const int64_t buffered_end = buffer_start_ + static_cast<int64_t>(buffer_.size());
    const int64_t end = std::min(wanted_end, buffered_end);
    if (end <= position_)
        return 0;
    const auto n = static_cast<size_t>(end - position_);
    std::memcpy(destination, buffer_.data() + (position_ - buffer_start_), n);
    position_ = end;
    // What lies too far behind the position is no longer needed.
    const int64_t keep_from =
        window_ == SIZE_MAX
            ? buffer_start_
            : std::max<int64_t>(buffer_start_, position_ - static_cast<int64_t>(window_));
    const auto droppable = static_cast<size_t>(keep_from - buffer_start_);
    if (droppable >= kCompactBytes) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(droppable));
        buffer_start_ = keep_from;
    }
    return n;
}

bool DescriptorStream::fill_to(int64_t end) {
    while (!at_end_ && buffer_start_ + static_cast<int64_t>(buffer_.size()) < end) {
        const int64_t missing = end - (buffer_start_ + static_cast<int64_t>(buffer_.size()));
        const size_t piece = std::max(kPipeReadBytes, static_cast<size_t>(missing));
        const size_t old_size = buffer_.size();
        buffer_.resize(old_size + piece);
        const ssize_t got = ::read(fd_, buffer_.data() + old_size, piece);
        buffer_.resize(old_size + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got == 0) {
            at_end_ = true;
        } else if (got < 0 && errno != EINTR) {
            throw_system(ErrorKind::DecodeFailed, "reading failed: ", errno);
        }
    }
    return buffer_start_ + static_cast<int64_t>(buffer_.size()) >= end;
}

int64_t DescriptorStream::seek(int64_t offset, int whence) {
    int64_t target = offset;
    if (whence == SEEK_CUR) {
        target = position_ + offset;
    } else if (whence == SEEK_END) {
        if (!seekable_)
            return -1;
        target = size_ + offset;
    }
    if (target < 0 || (!seekable_ && target < buffer_start_))
        return -1;
    if (!seekable_) {
        const int64_t buffered_end = buffer_start_ + static_cast<int64_t>(buffer_.size());
        if (target > buffered_end + kPipeSeekAheadBytes)
            return -1;
        fill_to(target);
    }
    position_ = target;
    return position_;
}

void DescriptorStream::keep_only_recent(size_t window) {
    window_ = window;
}

}  // namespace brivelstone::kit
