// SPDX-License-Identifier: Apache-2.0
// The path under which an index keeps a file, and finding the track a path
// names in an index written by any version of the program.
#pragma once

#include <brivelstone/match/store.h>

#include <optional>
#include <string>

namespace brivelstone::cli {

// The file's path resolved as the system opens it: absolute, every symbolic
// link followed and "." and ".." taken where they lead, as realpath does (a
// missing tail is kept as written). A file added from another folder or
// through a link is then the same track, and "link/../x.wav" names the file
// it opens rather than "./x.wav".
std::string index_path_of(const std::string& path);

// The track stored for the file that `path` names: under its resolved path,
// or under the absolute, lexically normalised path that indexes written
// before paths were resolved hold, when that path leads to the same file.
std::optional<match::TrackRecord> find_stored_track(match::Store& store, const std::string& path);

}  // namespace brivelstone::cli
