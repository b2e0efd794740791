// SPDX-License-Identifier: Apache-2.0
// The candidate tracks of a query: votes of its keys' postings per track
// and offset, and for a short query the screen that picks which of the
// best-voted tracks are verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "brivelstone/match/features.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/store.h"

namespace brivelstone::match {

struct Candidate {
    TrackId track = 0;
    uint32_t votes = 0;
    int32_t offset = 0;       // the offset with the most votes
    uint32_t neighbours = 0;  // votes at the offsets either side of it
    // The next best offset not next to it: music that repeats gives its
    // track equal votes at each repeat, and a chance hit can outvote the
    // true offset of a noisy query.
    std::optional<int32_t> second;
};

// The `wanted` tracks of most votes at one offset (then most votes next to
// it, then lowest id), best first; `exclude` gets none.
std::vector<Candidate> vote(Store& store, const std::vector<Features>& phases,
                            const IndexSettings& settings, std::optional<TrackId> exclude,
                            size_t wanted);

// Keeps the `wanted` candidates (with their features) whose screen distance
// at their best two offsets is least, in the order of their votes.
void keep_best_screened(std::vector<Candidate>& candidates,
                        std::vector<std::optional<StoredFeatures>>& stored,
                        const std::vector<Features>& query_phases, size_t wanted);

}  // namespace brivelstone::match
