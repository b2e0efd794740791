// SPDX-License-Identifier: Apache-2.0
#include "private_temp_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace brivelstone::serve {

namespace {

// An empty TMPDIR counts as unset; otherwise the file's path would begin at the root folder.
std::string temp_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

PrivateTempFile::PrivateTempFile(std::string_view contents) {
    std::string pattern = temp_folder() + "/brivelstone-serve-XXXXXX";
    // mkstemp writes the chosen name over the six X characters, so it needs a writable buffer
    // ending in a zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file with mode 0600 and O_EXCL.
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot create a temporary file: ") +
                                 std::strerror(errno));
    }
    path_ = name.data();
    size_t written = 0;
    // write may take less than it was given: of 10 bytes it may take 6, and the next round offers
    // the remaining 4. Empty contents skip the loop and leave an empty file.
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close and unlink may change errno. The unlink is needed here
            // since a constructor that throws never gets its destructor run.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path_.c_str());
            throw std::runtime_error(std::string("cannot write a temporary file: ") +
                                     std::strerror(error));
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        throw std::runtime_error(std::string("cannot write a temporary file: ") +
                                 std::strerror(error));
    }
}

PrivateTempFile::~PrivateTempFile() {
    ::unlink(path_.c_str());
}

}  // namespace brivelstone::serve
