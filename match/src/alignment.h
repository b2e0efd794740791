// SPDX-License-Identifier: Apache-2.0
// The sliding comparison behind compare and the verification of identify:
// the distance of a query against a reference at every offset with enough
// overlap, and the best offset with the median distance of all of them.
#pragma once

#include <cstdint>
#include <vector>

#include "brivelstone/match/features.h"

namespace brivelstone::match {

// A reference as float unit vectors (stored int8 features are widened once).
struct ReferenceFrames {
    uint32_t band_count = 0;
    uint32_t frame_count = 0;
    double start_seconds = 0;
    const float* values = nullptr;  // frame-major
};

inline ReferenceFrames reference_of(const Features& features) {
    return {features.band_count, features.frame_count, features.start_seconds,
            features.values.data()};
}

struct AlignmentScan {
    bool found = false;    // some offset had enough overlap
    int32_t offset = 0;    // reference frame that query frame 0 lies on
    double distance = 1;   // at that offset
    uint32_t overlap = 0;  // frames overlapping at that offset
    double median = 1;     // median distance over all offsets scanned
    uint32_t offsets = 0;  // offsets scanned
};

// Scans every offset at which at least `min_overlap` frames (non-silent in
// both) overlap; the median takes them all, the best offset only those with
// at least `min_best_overlap` frames.
AlignmentScan scan_alignments(const ReferenceFrames& reference, const Features& query,
                              uint32_t min_overlap, uint32_t min_best_overlap);

}  // namespace brivelstone::match
