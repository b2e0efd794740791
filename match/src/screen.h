// SPDX-License-Identifier: Apache-2.0
// A first look at many candidate tracks of a short query, before the few
// best are verified in full: the distance near the offsets the votes gave,
// straight from the stored values. Noise leaves a short query few intact
// keys, so its track's votes are often no more than those of a chance hit
// on hundreds of other tracks, while the distance at the right offset tells
// them apart at once.
#pragma once

#include <cstdint>
#include <vector>

#include "brivelstone/match/features.h"
#include "brivelstone/match/store.h"

namespace brivelstone::match {

class QueryScreen {
public:
    // The phases must outlive the screen.
    explicit QueryScreen(const std::vector<Features>& query_phases);

    // The least distance of any phase of the query at the offsets within
    // `radius` of `offset` (query frame 0 on reference frame `offset`), by
    // the measure of compare, counted only where the overlap could be a best
    // one; 1 when no offset qualifies. The sums run in another order than
    // compare's, so the figure may differ from compare's in the last bits:
    // it ranks candidates, it decides nothing.
    double distance(const StoredFeatures& reference, int32_t offset, int32_t radius);

private:
    // A phase's band sums and energy over all its frames, for the offsets
    // at which the whole query overlaps the reference.
    struct Phase {
        const Features* query;
        std::vector<double> band_sums;
        double square = 0;
    };
    // The same for a run of reference frames, exact in integers.
    struct Window {
        uint32_t begin = 0;
        uint32_t count = 0;
        std::vector<int32_t> band_sums;
        int64_t square = 0;
    };

    const Window& window(const StoredFeatures& reference, uint32_t begin, uint32_t count);
    double whole_query_distance(const StoredFeatures& reference, const Phase& phase,
                                uint32_t r_begin, const float* widened);

    std::vector<Phase> phases_;
    int64_t longest_phase_ = 0;  // frames of the longest phase
    // The stored frames near the offset being screened, as floats: widened
    // once, not once per phase and offset.
    std::vector<float> widened_;
    // The windows of the reference being screened: few, as the phases differ
    // by at most a frame in length and the offsets by the radius.
    std::vector<Window> windows_;
    size_t windows_used_ = 0;
};

}  // namespace brivelstone::match
