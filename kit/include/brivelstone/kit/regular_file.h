// SPDX-License-Identifier: Apache-2.0
// Files that must be read again later (those added to an index) are regular
// files: a FIFO would wait for a writer at every open, a device or a socket
// gives other bytes at every read.
#pragma once

#include <optional>
#include <string>

namespace brivelstone::kit {

// What `path` is when it is not a regular file ("a FIFO", "a directory", "a
// character device", ...), found without opening it (opening a FIFO waits
// for a writer); nothing for a regular file (links followed) and for a path
// that cannot be examined, so that opening it says why.
std::optional<std::string> non_regular_kind(const std::string& path);

// The content hash (match::content_hash) of the regular file `path`, read
// once through one descriptor. Throws std::runtime_error in plain words,
// without the path: the caller names it once.
std::string content_hash_of_regular_file(const std::string& path);

}  // namespace brivelstone::kit
