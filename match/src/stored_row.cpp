// SPDX-License-Identifier: Apache-2.0
#include "stored_row.h"

#include <limits>
#include <string>

#include "brivelstone/match/error.h"
#include "brivelstone/match/features.h"
#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {

// Three checks on a track's band and frame counts, none keeping state of its own. The first takes
// signed 64-bit counts, so a negative or oversized one is seen before any narrowing. The second
// holds features already in memory against a query's band count, and the third ties a new track to
// the index's, throwing where the others return false.
bool stored_row_fits(int64_t band_count, int64_t frame_count, uint64_t byte_count) {
    constexpr int64_t kMinBandCount = 2;  // one difference of neighbouring bands
    if (band_count < kMinBandCount || band_count > int64_t{kMaxBandCount})
        return false;
    // Zero frames pass if there are zero bytes too; kMinFrames is applied only in
    // stored_features_usable.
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

void check_band_count(const NewTrack& track, uint32_t& band_count) {
    // Writes to the caller's variable: from 0, a 16-band track sets it to 16, and a 12-band track
    // checked against it next throws.
    if (band_count == 0)
        band_count = track.features.band_count;
    if (track.features.band_count != band_count) {
        throw MatchError(MatchError::Kind::Mismatch, track.record.path + ": analysed with " +
                                                         std::to_string(track.features.band_count) +
                                                         " bands, the index holds " +
                                                         std::to_string(band_count));
    }
}

}  // namespace brivelstone::match
