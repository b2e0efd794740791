// SPDX-License-Identifier: Apache-2.0
#include "output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace brivelstone::cli {
namespace {

// Writes whole documents into one folder through a descriptor opened by the constructor and closed
// by the destructor. write creates a temporary file, fills it, closes it and only then renames it
// to the final name; remove deletes by name. Files are addressed relative to the descriptor, so
// they stay in the folder that was opened even if its path later leads elsewhere. This constant
// bounds the search for an unused temporary name.
constexpr int kTemporaryNameTries = 100;

std::string system_error(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// A fresh name for each try: a random part (another process may use the
// same folder) and a counter (other threads of this one).
std::string temporary_name() {
    static std::atomic<unsigned> counter{0};
    // Drawn once per process; the atomic counter is what tells two calls apart.
    static const unsigned seed = std::random_device{}();
    char name[64];
    std::snprintf(name, sizeof name, ".brivelstone-%d-%08x-%u.tmp", static_cast<int>(::getpid()),
                  seed, counter++);
    return name;
}

}  // namespace

OutputDirectory::OutputDirectory(const std::string& path) : path_(path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw std::runtime_error("cannot create " + path + ": " + error.message());
    // O_DIRECTORY makes the open fail when the path is not a folder.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(system_error("cannot open " + path, errno));
}

OutputDirectory::~OutputDirectory() {
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputDirectory::write(const std::string& name, const std::string& content) const {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
        temporary = temporary_name();
        fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        // Only a taken name is worth another try; other causes, such as a full disk, end the
        // search at once.
        if (fd < 0 && errno != EEXIST)
            throw std::runtime_error(system_error("cannot create a file in " + path_, errno));
    }
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + path_ + ": every name is taken");
    int error = 0;
    size_t done = 0;
    // A write may take only part: if 4 of 10 bytes go out, the next call sends 6 from offset 4. An
    // interrupted call is repeated because `error` stays 0.
    while (done < content.size() && error == 0) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n >= 0) {
            done += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    // The file is closed even after a failed write, but the first error is the one kept.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0)
        error = errno;
    // The cause was saved in `error` beforehand, since unlinkat may change errno.
    if (error != 0) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        throw std::runtime_error(system_error("cannot write " + path_ + "/" + name, error));
    }
}

void OutputDirectory::remove(const std::string& name) const {
    // unlinkat removes a link itself, never what it points to.
    ::unlinkat(fd_, name.c_str(), 0);
}

}  // namespace brivelstone::cli
