// SPDX-License-Identifier: Apache-2.0
#include "alignment.h"

#include <algorithm>

namespace brivelstone::match {
namespace {

bool is_silent(const float* frame, uint32_t bands) {
    for (uint32_t b = 0; b < bands; ++b) {
        if (frame[b] != 0.0f)
            return false;
    }
    return true;
}

}  // namespace

AlignmentScan scan_alignments(const ReferenceFrames& reference, const Features& query,
                              uint32_t min_overlap, uint32_t min_best_overlap) {
    AlignmentScan scan;
    const uint32_t bands = query.band_count;
    if (bands != reference.band_count || reference.frame_count == 0 || query.frame_count == 0)
        return scan;
    std::vector<uint8_t> ref_live(reference.frame_count);
    for (uint32_t f = 0; f < reference.frame_count; ++f)
        ref_live[f] = !is_silent(reference.values + static_cast<size_t>(f) * bands, bands);
    std::vector<uint8_t> query_live(query.frame_count);
    for (uint32_t f = 0; f < query.frame_count; ++f)
        query_live[f] = !is_silent(query.frame(f), bands);

    std::vector<double> distances;
    const int32_t first = -static_cast<int32_t>(query.frame_count) + 1;
    const int32_t last = static_cast<int32_t>(reference.frame_count) - 1;
    distances.reserve(static_cast<size_t>(last - first + 1));
    for (int32_t offset = first; offset <= last; ++offset) {
        // Query frame q lies on reference frame q + offset.
        const uint32_t q_begin = offset < 0 ? static_cast<uint32_t>(-offset) : 0;
        const uint32_t q_end = std::min<uint32_t>(
            query.frame_count, static_cast<uint32_t>(reference.frame_count - offset));
        if (q_end < q_begin + min_overlap)
            continue;
        double sum = 0;
        uint32_t count = 0;
        for (uint32_t q = q_begin; q < q_end; ++q) {
            const uint32_t r = static_cast<uint32_t>(static_cast<int32_t>(q) + offset);
            if (!query_live[q] || !ref_live[r])
                continue;
            const float* a = query.frame(q);
            const float* b = reference.values + static_cast<size_t>(r) * bands;
            float dot = 0;
            for (uint32_t k = 0; k < bands; ++k)
                dot += a[k] * b[k];
            sum += dot;
            ++count;
        }
        if (count < min_overlap)
            continue;
        const double distance = 1.0 - sum / count;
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
