// SPDX-License-Identifier: Apache-2.0
// Pruning an index of the tracks whose files are gone.
#include "brivelstone/match/index.h"
#include "gone_file.h"

namespace brivelstone::match {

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
