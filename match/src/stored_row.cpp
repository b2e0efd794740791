// SPDX-License-Identifier: Apache-2.0
#include "stored_row.h"

#include <limits>

#include "brivelstone/match/features.h"
#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {

bool stored_row_fits(int64_t band_count, int64_t frame_count, uint64_t byte_count) {
    constexpr int64_t kMinBandCount = 2;  // one difference of neighbouring bands
    if (band_count < kMinBandCount || band_count > int64_t{kMaxBandCount})
        return false;
    if (frame_count < 0 || frame_count > int64_t{std::numeric_limits<uint32_t>::max()})
        return false;
    // Both factors are below 2^32 and the band count below 2^5: no wrap.
    return static_cast<uint64_t>(band_count) * static_cast<uint64_t>(frame_count) == byte_count;
}

bool stored_features_usable(const StoredFeatures& stored, uint32_t band_count) {
    return stored.band_count != 0 && stored.band_count == band_count &&
           stored.frame_count >= kMinFrames &&
           stored.values.size() == size_t{stored.band_count} * stored.frame_count;
}

}  // namespace brivelstone::match
