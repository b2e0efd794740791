// SPDX-License-Identifier: Apache-2.0
#include "gone_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace brivelstone::match {

// Answers false for a relative path before asking the disk; for an absolute one, the errno of a
// failed stat decides.
bool file_is_gone(const std::string& path) {
    if (!std::filesystem::path(path).is_absolute())
        return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace brivelstone::match
