// SPDX-License-Identifier: Apache-2.0
// The distance at an offset is one minus the correlation of the two aligned
// runs of frames after each run's own mean frame is taken away. Without that
// step the spectral tilt that all music shares makes unrelated runs look
// close; with it, what is compared is how the spectrum moves over time.
// Prefix sums give every window's mean and energy in O(bands).
#include "alignment.h"

#include <algorithm>
#include <cmath>

#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {

PrefixSums::PrefixSums(const float* values, uint32_t frame_count, uint32_t band_count)
    : bands(band_count),
      frames(frame_count),
      sums(static_cast<size_t>(frame_count + 1) * band_count, 0.0),
      squares(frame_count + 1, 0.0) {
    const size_t stride = static_cast<size_t>(frames) + 1;
    for (uint32_t f = 0; f < frames; ++f) {
        double square = 0;
        for (uint32_t b = 0; b < bands; ++b) {
            const double v = values[static_cast<size_t>(f) * bands + b];
            sums[b * stride + f + 1] = sums[b * stride + f] + v;
            square += v * v;
        }
        squares[f + 1] = squares[f] + square;
    }
}

const float* PreparedReference::columns() const {
    if (columns_.empty()) {
        const uint32_t count = frames.frame_count, bands = frames.band_count;
        columns_.resize(static_cast<size_t>(count) * bands);
        for (uint32_t f = 0; f < count; ++f) {
            for (uint32_t b = 0; b < bands; ++b)
                columns_[static_cast<size_t>(b) * count + f] =
                    frames.values[static_cast<size_t>(f) * bands + b];
        }
    }
    return columns_.data();
}

// A run whose energy about its mean frame is below this share of its whole
// energy hardly moves: the dot product, summed in single precision, is then
// no longer accurate against that energy, and the "correlation" of two steady
// tones came out above 1. Frames of 0.74 s also see a steady tone wobble a
// little, in step with how its period meets the frame grid (about 0.004 of
// its energy), and two copies of a tone then matched exactly at one phase:
// a run must move more than that. On the evaluation corpus this left 1 in
// 150 excerpts of 3 to 10 s unanswered that 1e-4 had found.
constexpr double kStillShare = 1e-2;

double distance_of(double dot, double mean_dot, double a_square, double a_mean_square,
                   double b_square, double b_mean_square, uint32_t count) {
    const double covariance = dot - mean_dot / count;
    const double a_energy = a_square - a_mean_square / count;
    const double b_energy = b_square - b_mean_square / count;
    if (!(a_energy > kStillShare * a_square) || !(b_energy > kStillShare * b_square))
        return 1.0;  // a run that does not move has nothing to correlate
    return std::clamp(1.0 - covariance / std::sqrt(a_energy * b_energy), 0.0, 2.0);
}

uint32_t min_best_overlap(uint32_t reference_frames, uint32_t query_frames) {
    return std::max(kMinFrames, std::min(reference_frames, query_frames) / 2);
}

namespace {

// Offsets whose dot products are summed side by side, and offsets measured
// together (two runs of kLanes).
constexpr size_t kLanes = 8;
constexpr size_t kBatch = 2 * kLanes;

// kLanes dot products of a[l][0..length[l]) and b[l][..], each summed in
// float in ascending order, exactly as a loop over that one pair adds them;
// interleaved, the additions of different sums overlap instead of each
// waiting for the one before it.
void lane_dots(const float* const a[kLanes], const float* const b[kLanes],
               const size_t length[kLanes], float out[kLanes]) {
    size_t common = length[0];
    for (size_t l = 1; l < kLanes; ++l)
        common = std::min(common, length[l]);
    float sums[kLanes] = {};
    for (size_t i = 0; i < common; ++i) {
        for (size_t l = 0; l < kLanes; ++l)
            sums[l] += a[l][i] * b[l][i];
    }
    for (size_t l = 0; l < kLanes; ++l) {
        float partial = sums[l];
        for (size_t i = common; i < length[l]; ++i)
            partial += a[l][i] * b[l][i];
        out[l] = partial;
    }
}

// The same for kBatch neighbouring offsets that all overlap the whole query
// (`frames` frames of `bands` values), the first from reference frame
// `r_begin` on. Each sum is still its own, in the order of the query's
// values; a band of neighbouring reference frames lies side by side.
void column_dots(const float* query, uint32_t frames, uint32_t bands, const float* columns,
                 uint32_t reference_frames, uint32_t r_begin, float out[kBatch]) {
    float low[kLanes] = {};
    float high[kLanes] = {};
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t b = 0; b < bands; ++b) {
            const float value = query[static_cast<size_t>(f) * bands + b];
            const float* column = columns + static_cast<size_t>(b) * reference_frames + r_begin + f;
            for (size_t l = 0; l < kLanes; ++l) {
                low[l] += value * column[l];
                high[l] += value * column[kLanes + l];
            }
        }
    }
    for (size_t l = 0; l < kLanes; ++l) {
        out[l] = low[l];
        out[kLanes + l] = high[l];
    }
}

// 1 - correlation of the runs a[q_begin..q_begin + count) and b[r_begin..),
// centred, from their dot product.
double centred_distance(double dot, const PrefixSums& a_sums, const PrefixSums& b_sums,
                        uint32_t q_begin, uint32_t r_begin, uint32_t count) {
    const uint32_t bands = a_sums.bands;
    double mean_dot = 0, a_mean_square = 0, b_mean_square = 0;
    for (uint32_t band = 0; band < bands; ++band) {
        const double sa = a_sums.sum(q_begin, q_begin + count, band);
        const double sb = b_sums.sum(r_begin, r_begin + count, band);
        mean_dot += sa * sb;
        a_mean_square += sa * sa;
        b_mean_square += sb * sb;
    }
    return distance_of(dot, mean_dot, a_sums.square(q_begin, q_begin + count), a_mean_square,
                       b_sums.square(r_begin, r_begin + count), b_mean_square, count);
}

// The same for kBatch neighbouring offsets that overlap all `count` frames
// of the query from reference frame `r_begin` on: the band sums of the
// neighbours lie side by side.
void neighbour_distances(const float dots[kBatch], const PrefixSums& a_sums,
                         const PrefixSums& b_sums, uint32_t r_begin, uint32_t count,
                         double out[kBatch]) {
    double mean_dot[kBatch] = {}, b_mean_square[kBatch] = {};
    double a_mean_square = 0;
    for (uint32_t band = 0; band < a_sums.bands; ++band) {
        const double sa = a_sums.sum(0, count, band);
        const double* b = b_sums.band(band) + r_begin;
        for (size_t l = 0; l < kBatch; ++l) {
            const double sb = b[l + count] - b[l];
            mean_dot[l] += sa * sb;
            b_mean_square[l] += sb * sb;
        }
        a_mean_square += sa * sa;
    }
    const double a_square = a_sums.square(0, count);
    for (size_t l = 0; l < kBatch; ++l) {
        out[l] = distance_of(dots[l], mean_dot[l], a_square, a_mean_square,
                             b_sums.square(r_begin + static_cast<uint32_t>(l),
                                           r_begin + static_cast<uint32_t>(l) + count),
                             b_mean_square[l], count);
    }
}

// An offset to be measured (query frame q lies on reference frame q + offset).
struct Pending {
    int32_t offset = 0;
    uint32_t q_begin = 0;
    uint32_t count = 0;
    bool sampled = false;    // its distance counts towards the median
    bool in_window = false;  // it may be the best offset
};

// The query and reference of one scan, with their prefix sums.
struct ScanInputs {
    const PreparedReference& reference;
    const Features& query;
    PrefixSums query_sums;

    ScanInputs(const PreparedReference& r, const Features& q)
        : reference(r), query(q), query_sums(q.values.data(), q.frame_count, q.band_count) {}
    int32_t first() const { return -static_cast<int32_t>(query.frame_count) + 1; }
    int32_t last() const { return static_cast<int32_t>(reference.frames.frame_count) - 1; }
    // Frames overlapping at `offset`.
    uint32_t overlap(int32_t offset, uint32_t& q_begin) const {
        q_begin = offset < 0 ? static_cast<uint32_t>(-offset) : 0;
        const int64_t q_end =
            std::min<int64_t>(query.frame_count, int64_t{reference.frames.frame_count} - offset);
        return q_end > q_begin ? static_cast<uint32_t>(q_end - q_begin) : 0;
    }
    static uint32_t r_begin(const Pending& at) {
        return static_cast<uint32_t>(static_cast<int32_t>(at.q_begin) + at.offset);
    }
    // kBatch neighbouring offsets, each overlapping the whole query.
    bool whole_neighbours(const Pending* at, size_t count) const {
        if (count != kBatch)
            return false;
        for (size_t l = 0; l < kBatch; ++l) {
            if (at[l].offset != at[0].offset + static_cast<int32_t>(l) || at[l].q_begin != 0 ||
                at[l].count != query.frame_count)
                return false;
        }
        return true;
    }
    // The distances of up to kBatch offsets, as centred_distance gives each.
    void distances(const Pending* at, size_t count, double* out) const {
        const uint32_t bands = query.band_count;
        if (whole_neighbours(at, count)) {
            float dots[kBatch];
            column_dots(query.values.data(), query.frame_count, bands, reference.columns(),
                        reference.frames.frame_count, r_begin(at[0]), dots);
            neighbour_distances(dots, query_sums, reference.sums, r_begin(at[0]), query.frame_count,
                                out);
            return;
        }
        for (size_t done = 0; done < count; done += kLanes) {
            const Pending* run = at + done;
            const size_t in_run = std::min(kLanes, count - done);
            const float* a[kLanes];
            const float* b[kLanes];
            size_t length[kLanes];
            for (size_t l = 0; l < kLanes; ++l) {
                const Pending& lane = run[l < in_run ? l : 0];  // spare lanes repeat the first
                a[l] = query.values.data() + static_cast<size_t>(lane.q_begin) * bands;
                b[l] = reference.frames.values + static_cast<size_t>(r_begin(lane)) * bands;
                length[l] = static_cast<size_t>(lane.count) * bands;
            }
            float dots[kLanes];
            lane_dots(a, b, length, dots);
            for (size_t l = 0; l < in_run; ++l) {
                out[done + l] = centred_distance(dots[l], query_sums, reference.sums,
                                                 run[l].q_begin, r_begin(run[l]), run[l].count);
            }
        }
    }
};

bool usable(const ReferenceFrames& reference, const Features& query) {
    return query.band_count == reference.band_count && reference.frame_count != 0 &&
           query.frame_count != 0;
}

}  // namespace

AlignmentScan scan_alignments(const PreparedReference& reference, const Features& query,
                              uint32_t min_overlap, uint32_t min_best_overlap,
                              const ScanFocus& focus) {
    AlignmentScan scan;
    if (!usable(reference.frames, query))
        return scan;
    const ScanInputs inputs(reference, query);
    std::vector<double> distances;
    const int32_t first = inputs.first(), last = inputs.last();
    const int32_t stride = static_cast<int32_t>(std::max<uint32_t>(1, focus.median_stride));
    if (focus.median_stride != 0)
        distances.reserve(static_cast<size_t>((last - first) / stride + 1));
    // Offsets are measured kBatch at a time and taken in ascending order, so
    // the earliest of equally good offsets is the best, as one by one.
    Pending batch[kBatch];
    size_t pending = 0;
    auto take_batch = [&] {
        double measured[kBatch];
        inputs.distances(batch, pending, measured);
        for (size_t k = 0; k < pending; ++k) {
            const Pending& at = batch[k];
            const double distance = measured[k];
            if (at.sampled)
                distances.push_back(distance);
            if (at.in_window && at.count >= min_best_overlap &&
                (!scan.found || distance < scan.distance)) {
                scan.found = true;
                scan.offset = at.offset;
                scan.distance = distance;
                scan.overlap = at.count;
            }
        }
        pending = 0;
    };
    for (int32_t offset = first; offset <= last; ++offset) {
        const bool in_window = !focus.centre || (offset >= *focus.centre - focus.radius &&
                                                 offset <= *focus.centre + focus.radius);
        const bool sampled = focus.median_stride != 0 && (offset - first) % stride == 0;
        if (!in_window && !sampled)
            continue;
        uint32_t q_begin = 0;
        const uint32_t count = inputs.overlap(offset, q_begin);
        if (count < min_overlap)
            continue;
        batch[pending++] = {offset, q_begin, count, sampled, in_window};
        if (pending == kBatch)
            take_batch();
    }
    if (pending != 0)
        take_batch();
    scan.offsets = static_cast<uint32_t>(distances.size());
    if (!distances.empty()) {
        const auto middle = distances.begin() + static_cast<ptrdiff_t>(distances.size() / 2);
        std::nth_element(distances.begin(), middle, distances.end());
        scan.median = *middle;
    }
    return scan;
}

std::vector<OffsetDistance> distances_at_every_offset(const PreparedReference& reference,
                                                      const Features& query, uint32_t min_overlap) {
    std::vector<OffsetDistance> profile;
    if (!usable(reference.frames, query))
        return profile;
    const ScanInputs inputs(reference, query);
    Pending batch[kBatch];
    size_t pending = 0;
    auto take_batch = [&] {
        double measured[kBatch];
        inputs.distances(batch, pending, measured);
        for (size_t k = 0; k < pending; ++k)
            profile.push_back({batch[k].offset, measured[k]});
        pending = 0;
    };
    for (int32_t offset = inputs.first(); offset <= inputs.last(); ++offset) {
        uint32_t q_begin = 0;
        const uint32_t count = inputs.overlap(offset, q_begin);
        if (count < min_overlap)
            continue;
        batch[pending++] = {offset, q_begin, count, true, true};
        if (pending == kBatch)
            take_batch();
    }
    if (pending != 0)
        take_batch();
    return profile;
}

}  // namespace brivelstone::match
