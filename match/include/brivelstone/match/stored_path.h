// SPDX-License-Identifier: Apache-2.0
// The path under which an index keeps a file, and finding the track a path
// names in an index written by any version of the program: one rule for
// every host, so a track one of them added is found by the others.
#pragma once

#include <optional>
#include <string>

#include "brivelstone/match/store.h"

namespace brivelstone::match {

// The file's path resolved as the system opens it: absolute, every symbolic
// link followed and "." and ".." taken where they lead, as realpath does (a
// missing tail is kept as written). A file added from another folder or
// through a link is then the same track, and "link/../x.wav" names the file
// it opens rather than "./x.wav".
std::string index_path_of(const std::string& path);

// The track stored for the file that `path` names: under its resolved path,
// or under the absolute, lexically normalised path that indexes written
// before paths were resolved hold, when that path leads to the same file.
std::optional<TrackRecord> find_stored_track(Store& store, const std::string& path);

}  // namespace brivelstone::match
