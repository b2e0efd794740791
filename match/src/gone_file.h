// SPDX-License-Identifier: Apache-2.0
// Whether the file a track is stored under is gone: what pruning removes and
// what lets a moved file take its track.
#pragma once

#include <string>

namespace brivelstone::match {

// Only "no such file" (at the path, or of a folder on the way) is gone: a
// file the process may not read, or one on a disk that failed, is kept. A
// file is stored by its absolute path; any other name is a recording's
// name (one added from memory), which no file stands behind.
bool file_is_gone(const std::string& path);

}  // namespace brivelstone::match
