// SPDX-License-Identifier: Apache-2.0
// Pruning an index of the tracks whose files are gone.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "brivelstone/match/index.h"

namespace brivelstone::match {
namespace {

// Only "no such file" (at the path, or of a folder on the way) is gone: a
// file the process may not read, or one on a disk that failed, is kept. A
// file is stored by its absolute path; any other name is a recording's
// name (one added from memory), which no file stands behind.
bool file_is_gone(const std::string& path) {
    if (!std::filesystem::path(path).is_absolute())
        return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

std::vector<TrackRecord> Index::missing_tracks() {
    std::vector<TrackRecord> missing;
    for (TrackRecord& track : store_->list()) {
        if (file_is_gone(track.path))
            missing.push_back(std::move(track));
    }
    return missing;
}

std::vector<TrackRecord> Index::prune() {
    std::vector<TrackRecord> missing = missing_tracks();
    std::vector<TrackId> ids;
    ids.reserve(missing.size());
    for (const TrackRecord& track : missing)
        ids.push_back(track.id);
    const std::vector<TrackId> removed = store_->remove_batch(ids);
    // Another writer may have removed some first: give only what this did.
    std::vector<TrackRecord> pruned;
    size_t next = 0;
    for (TrackRecord& track : missing) {
        if (next < removed.size() && removed[next] == track.id) {
            pruned.push_back(std::move(track));
            ++next;
        }
    }
    return pruned;
}

}  // namespace brivelstone::match
