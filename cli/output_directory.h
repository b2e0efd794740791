// SPDX-License-Identifier: Apache-2.0
// The --output-dir folder: each document is written to a new temporary file
// (created with O_EXCL and O_NOFOLLOW, so no link planted there is
// followed) and renamed over its name when whole, so a reader never sees a
// part-written document, and a name that is a symbolic link is replaced,
// never written through.
#pragma once

#include <string>

namespace brivelstone::cli {

class OutputDirectory {
public:
    // Creates the folder (and its parents) when missing. Throws
    // std::runtime_error with the system's words.
    explicit OutputDirectory(const std::string& path);
    ~OutputDirectory();
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    // Puts `content` in place as `name`, replacing what was there. Throws
    // std::runtime_error naming the cause; nothing is left behind then.
    void write(const std::string& name, const std::string& content) const;
    // Removes the document `name` of an earlier run (an input that failed
    // now must not keep an old result); no error when there is none.
    void remove(const std::string& name) const;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace brivelstone::cli
