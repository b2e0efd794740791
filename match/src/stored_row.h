// SPDX-License-Identifier: Apache-2.0
// The check every store makes of a track's row before its counts size
// anything: a hand-edited or damaged row (a frame count of -1, a band count
// of 0 or 33, bytes that do not fit the counts) would otherwise ask for
// gigabytes or shift keys by more bits than they have.
#pragma once

#include <cstdint>

#include "brivelstone/match/store.h"

namespace brivelstone::match {

// Whether the counts lie where features can be (2 to kMaxBandCount bands,
// a frame count that fits 32 bits) and the bytes are bands x frames.
bool stored_row_fits(int64_t band_count, int64_t frame_count, uint64_t byte_count);

// Whether stored features can meet a query of `band_count` bands: the row
// fitted (band_count is not 0), the same bands, frames enough to compare.
bool stored_features_usable(const StoredFeatures& stored, uint32_t band_count);

// Refuses (Mismatch) a track to add whose band count is not `band_count`,
// the index's; an empty index (0) takes the track's.
void check_band_count(const NewTrack& track, uint32_t& band_count);

}  // namespace brivelstone::match
