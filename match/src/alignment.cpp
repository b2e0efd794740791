// SPDX-License-Identifier: Apache-2.0
// The distance at an offset is one minus the correlation of the two aligned
// runs of frames after each run's own mean frame is taken away. Without that
// step the spectral tilt that all music shares makes unrelated runs look
// close; with it, what is compared is how the spectrum moves over time.
// Prefix sums give every window's mean and energy in O(bands).
#include "alignment.h"

#include <algorithm>
#include <cmath>

namespace brivelstone::match {
namespace {

// Running sums over frames: sums[(f) * bands + b] holds the sum of band b
// over frames 0..f-1, squares[f] the sum of squared components.
struct PrefixSums {
    uint32_t bands = 0;
    std::vector<double> sums;
    std::vector<double> squares;

    PrefixSums(const float* values, uint32_t frames, uint32_t band_count)
        : bands(band_count),
          sums(static_cast<size_t>(frames + 1) * band_count, 0.0),
          squares(frames + 1, 0.0) {
        for (uint32_t f = 0; f < frames; ++f) {
            double square = 0;
            for (uint32_t b = 0; b < bands; ++b) {
                const double v = values[static_cast<size_t>(f) * bands + b];
                sums[static_cast<size_t>(f + 1) * bands + b] =
                    sums[static_cast<size_t>(f) * bands + b] + v;
                square += v * v;
            }
            squares[f + 1] = squares[f] + square;
        }
    }
    double sum(uint32_t begin, uint32_t end, uint32_t band) const {
        return sums[static_cast<size_t>(end) * bands + band] -
               sums[static_cast<size_t>(begin) * bands + band];
    }
    double square(uint32_t begin, uint32_t end) const { return squares[end] - squares[begin]; }
};

// 1 - correlation of the runs a[q_begin..q_end) and b[r_begin..), centred.
double centred_distance(const float* a, const PrefixSums& a_sums, const float* b,
                        const PrefixSums& b_sums, uint32_t q_begin, uint32_t r_begin,
                        uint32_t count) {
    const uint32_t bands = a_sums.bands;
    double dot = 0;
    const float* pa = a + static_cast<size_t>(q_begin) * bands;
    const float* pb = b + static_cast<size_t>(r_begin) * bands;
    const size_t length = static_cast<size_t>(count) * bands;
    float partial = 0;
    for (size_t i = 0; i < length; ++i)
        partial += pa[i] * pb[i];
    dot = partial;
    double mean_dot = 0, a_mean_square = 0, b_mean_square = 0;
    for (uint32_t band = 0; band < bands; ++band) {
        const double sa = a_sums.sum(q_begin, q_begin + count, band);
        const double sb = b_sums.sum(r_begin, r_begin + count, band);
        mean_dot += sa * sb;
        a_mean_square += sa * sa;
        b_mean_square += sb * sb;
    }
    const double covariance = dot - mean_dot / count;
    const double a_energy = a_sums.square(q_begin, q_begin + count) - a_mean_square / count;
    const double b_energy = b_sums.square(r_begin, r_begin + count) - b_mean_square / count;
    if (!(a_energy > 0) || !(b_energy > 0))
        return 1.0;  // a run that does not move has nothing to correlate
    return 1.0 - covariance / std::sqrt(a_energy * b_energy);
}

}  // namespace

AlignmentScan scan_alignments(const ReferenceFrames& reference, const Features& query,
                              uint32_t min_overlap, uint32_t min_best_overlap) {
    AlignmentScan scan;
    const uint32_t bands = query.band_count;
    if (bands != reference.band_count || reference.frame_count == 0 || query.frame_count == 0)
        return scan;
    const PrefixSums ref_sums(reference.values, reference.frame_count, bands);
    const PrefixSums query_sums(query.values.data(), query.frame_count, bands);

    std::vector<double> distances;
    const int32_t first = -static_cast<int32_t>(query.frame_count) + 1;
    const int32_t last = static_cast<int32_t>(reference.frame_count) - 1;
    distances.reserve(static_cast<size_t>(last - first + 1));
    for (int32_t offset = first; offset <= last; ++offset) {
        // Query frame q lies on reference frame q + offset.
        const uint32_t q_begin = offset < 0 ? static_cast<uint32_t>(-offset) : 0;
        const uint32_t q_end = static_cast<uint32_t>(
            std::min<int64_t>(query.frame_count, int64_t{reference.frame_count} - offset));
        if (q_end < q_begin + min_overlap)
            continue;
        const uint32_t count = q_end - q_begin;
        const uint32_t r_begin = static_cast<uint32_t>(static_cast<int32_t>(q_begin) + offset);
        const double distance = centred_distance(query.values.data(), query_sums, reference.values,
                                                 ref_sums, q_begin, r_begin, count);
        distances.push_back(distance);
        if (count >= min_best_overlap && (!scan.found || distance < scan.distance)) {
            scan.found = true;
            scan.offset = offset;
            scan.distance = distance;
            scan.overlap = count;
        }
    }
    scan.offsets = static_cast<uint32_t>(distances.size());
    if (scan.found) {
        const auto middle = distances.begin() + static_cast<ptrdiff_t>(distances.size() / 2);
        std::nth_element(distances.begin(), middle, distances.end());
        scan.median = *middle;
    }
    return scan;
}

}  // namespace brivelstone::match
