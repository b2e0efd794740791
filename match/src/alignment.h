// SPDX-License-Identifier: Apache-2.0
// The sliding comparison behind compare and the verification of identify:
// the distance of a query against a reference at every offset with enough
// overlap, and the best offset with the median distance of all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "brivelstone/match/compare.h"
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

// Running sums over frames, band by band: sums[b * (frames + 1) + f] holds
// the sum of band b over frames 0..f-1, squares[f] the sum of squared
// components; any run's mean frame and energy then cost O(bands), and the
// sums of neighbouring offsets lie side by side.
struct PrefixSums {
    uint32_t bands = 0;
    uint32_t frames = 0;
    std::vector<double> sums;
    std::vector<double> squares;

    PrefixSums(const float* values, uint32_t frame_count, uint32_t band_count);
    const double* band(uint32_t b) const {
        return sums.data() + static_cast<size_t>(b) * (frames + 1);
    }
    double sum(uint32_t begin, uint32_t end, uint32_t b) const {
        return band(b)[end] - band(b)[begin];
    }
    double square(uint32_t begin, uint32_t end) const { return squares[end] - squares[begin]; }
};

// A reference with its running sums, made once for every phase of a query.
class PreparedReference {
public:
    explicit PreparedReference(const ReferenceFrames& reference)
        : frames(reference), sums(reference.values, reference.frame_count, reference.band_count) {}

    // The values band by band: at [b * frame_count + f] lies band b of frame
    // f, so a band of neighbouring frames is adjacent. Made on first use.
    const float* columns() const;

    ReferenceFrames frames;
    PrefixSums sums;

private:
    mutable std::vector<float> columns_;
};

// 1 - correlation of two runs of `count` frames, each centred on its own
// mean frame, from their dot product, the dot product and squares of their
// band sums and their energies; 0..2, and 1 for a run that hardly moves.
double distance_of(double dot, double mean_dot, double a_square, double a_mean_square,
                   double b_square, double b_mean_square, uint32_t count);

// The overlap in frames an offset needs to be a recording's best: half the
// shorter recording, and at least kMinFrames.
uint32_t min_best_overlap(uint32_t reference_frames, uint32_t query_frames);

struct AlignmentScan {
    bool found = false;    // some offset had enough overlap
    int32_t offset = 0;    // reference frame that query frame 0 lies on
    double distance = 1;   // at that offset
    uint32_t overlap = 0;  // frames overlapping at that offset
    double median = 1;     // median distance over all offsets scanned
    uint32_t offsets = 0;  // offsets scanned
};

// Which offsets a scan looks at. By default every one; with a centre, the
// best offset is sought only within `radius` of it, and with a stride the
// median is taken from every stride-th offset (a sample: the median of
// unrelated alignments hardly moves, and a long query's scan of every
// offset costs the square of its length); a stride of 0 takes no median.
struct ScanFocus {
    std::optional<int32_t> centre;
    int32_t radius = 0;
    uint32_t median_stride = 1;
};

// Scans every offset at which at least `min_overlap` frames (non-silent in
// both) overlap; the median takes them all, the best offset only those with
// at least `min_best_overlap` frames (both as narrowed by `focus`).
AlignmentScan scan_alignments(const PreparedReference& reference, const Features& query,
                              uint32_t min_overlap, uint32_t min_best_overlap,
                              const ScanFocus& focus = {});

// The distance at every offset at which at least `min_overlap` frames
// overlap, in ascending order of offset: the values a scan of every offset
// takes its best offset and median from.
struct OffsetDistance {
    int32_t offset = 0;
    double distance = 1;
};
std::vector<OffsetDistance> distances_at_every_offset(const PreparedReference& reference,
                                                      const Features& query, uint32_t min_overlap);

// compare (compare.h) narrowed for a long query whose votes placed it at
// `offset` on the reference: every phase's best offset is sought within a
// few frames of it, and the ratio's median is phase 0's over a sample of
// offsets. The decision rule is compare's.
Comparison compare_near(const Features& reference, const std::vector<Features>& query_phases,
                        int32_t offset);

}  // namespace brivelstone::match
