// SPDX-License-Identifier: Apache-2.0
// A request body on disk for the decoders, which read files: created by
// mkstemp (mode 0600, a name nobody can predict) in $TMPDIR or /tmp, and
// removed when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace brivelstone::serve {

class PrivateTempFile {
public:
    // Throws std::runtime_error when the file cannot be created or written.
    explicit PrivateTempFile(std::string_view contents);
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace brivelstone::serve
