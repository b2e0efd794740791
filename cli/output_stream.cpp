// SPDX-License-Identifier: Apache-2.0
#include "output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace brivelstone::cli {
namespace {

// Carries results to standard output and messages to standard error, using plain descriptors.
// guard_standard_descriptors belongs before the program opens other files, so that none lands on
// descriptors 0 to 2. OutputStream keeps its first error, and finish closes the descriptor to
// learn of late failures. silence_library_messages sends descriptor 2 to /dev/null and moves
// print_message to a saved duplicate held here.
std::atomic<int> g_message_fd{STDERR_FILENO};
// Set when the program was started with standard output closed.
bool g_stdout_was_closed = false;

bool is_open(int fd) {
    // Only EBADF means closed; errno is read only when fcntl has failed.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

void guard_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (is_open(fd))
            continue;
        if (fd == STDOUT_FILENO)
            g_stdout_was_closed = true;
        const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // open returns the lowest free number, often `fd` itself; closing it then would undo the
        // repair.
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool OutputStream::write(std::string_view text) {
    if (error_ != 0)
        return false;
    // The descriptor now leads to /dev/null, where writes would succeed and the results vanish
    // unnoticed.
    if (fd_ == STDOUT_FILENO && g_stdout_was_closed) {
        error_ = EBADF;
        return false;
    }
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        // A short write leaves the rest in `text` for the next round.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool OutputStream::finish() {
    // A second call must not close again, since the number may by then belong to another file.
    if (finished_ || error_ != 0)
        return error_ == 0;
    finished_ = true;
    if (fd_ == STDOUT_FILENO && g_stdout_was_closed) {
        error_ = EBADF;
        return false;
    }
    // Some file systems report a failed write only at the close.
    if (::close(fd_) != 0 && errno != EINTR) {
        error_ = errno;
        return false;
    }
    return true;
}

std::string OutputStream::error_text() const {
    return std::string("cannot write to standard output: ") + std::strerror(error_);
}

OutputStream& standard_output() {
    static OutputStream stream(STDOUT_FILENO);
    return stream;
}

void print_message(const std::string& message) {
    const std::string line = "brivelstone: " + message + "\n";
    // One write a line, so lines of different threads never interleave.
    const ssize_t ignored = ::write(g_message_fd.load(), line.data(), line.size());
    (void)ignored;  // nowhere left to say that standard error failed
}

void silence_library_messages() {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Duplicates the real standard error to a number of 3 or above, clear of the standard ones.
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (null_fd < 0 || saved < 0) {
        if (null_fd >= 0)
            ::close(null_fd);
        return;
    }
    // Switched before descriptor 2 is replaced, so messages from other threads are not lost in
    // between.
    g_message_fd = saved;
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
}

}  // namespace brivelstone::cli
