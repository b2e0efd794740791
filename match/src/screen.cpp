// SPDX-License-Identifier: Apache-2.0
#include "screen.h"

#include <algorithm>

#include "alignment.h"

namespace brivelstone::match {

namespace {

// Partial sums of a dot product side by side, so that the additions overlap
// (the order differs from a plain loop's; the screen only ranks).
constexpr size_t kDotLanes = 8;

// Whole blocks of eight go through the float lanes, and the rest is added in double. A length of
// 20 makes two blocks and a tail of four; a length below eight uses the tail alone.
double dot_of(const float* a, const float* b, size_t length) {
    float lanes[kDotLanes] = {};
    size_t i = 0;
    for (; i + kDotLanes <= length; i += kDotLanes) {
        for (size_t l = 0; l < kDotLanes; ++l)
            lanes[l] += a[i + l] * b[i + l];
    }
    double sum = 0;
    for (; i < length; ++i)
        sum += static_cast<double>(a[i]) * b[i];
    for (const float lane : lanes)
        sum += lane;
    return sum;
}

// The distance of the query run [q_begin, q_begin + count) against the
// reference run from frame r_begin on, all sums made here. The stored values
// are the unit vectors scaled by one constant, which the correlation does
// not see: they are used as they are. `widened` holds the reference's frames
// from r_begin on as floats.
double run_distance(const StoredFeatures& reference, const float* widened, const Features& query,
                    uint32_t q_begin, uint32_t r_begin, uint32_t count) {
    // The reference must have the same band count; distance() skips phases for which that is not
    // so.
    const uint32_t bands = query.band_count;
    std::vector<double> query_sums(bands), reference_sums(bands);
    double query_square = 0, reference_square = 0;
    for (uint32_t f = 0; f < count; ++f) {
        const float* a = query.frame(q_begin + f);
        const int8_t* b = reference.values.data() + static_cast<size_t>(r_begin + f) * bands;
        for (uint32_t band = 0; band < bands; ++band) {
            query_square += double{a[band]} * a[band];
            reference_square += static_cast<double>(b[band]) * b[band];
            query_sums[band] += a[band];
            reference_sums[band] += b[band];
        }
    }
    // These products are made of sums over the frames, not of means, so the count goes to
    // distance_of along with them.
    double mean_dot = 0, query_mean_square = 0, reference_mean_square = 0;
    for (uint32_t band = 0; band < bands; ++band) {
        mean_dot += query_sums[band] * reference_sums[band];
        query_mean_square += query_sums[band] * query_sums[band];
        reference_mean_square += reference_sums[band] * reference_sums[band];
    }
    const size_t length = static_cast<size_t>(count) * bands;
    // Treats the run as one flat array, which needs the frames to lie one after another in memory:
    // 10 frames of 4 bands are 40 products.
    const double dot = dot_of(query.frame(q_begin), widened, length);
    return distance_of(dot, mean_dot, query_square, query_mean_square, reference_square,
                       reference_mean_square, count);
}

}  // namespace

// Sums up each phase once, so that a screen of many references does not repeat it. Only a pointer
// to the phase's features is kept.
QueryScreen::QueryScreen(const std::vector<Features>& query_phases) {
    for (const Features& query : query_phases) {
        Phase phase{&query, std::vector<double>(query.band_count, 0.0), 0};
        for (uint32_t f = 0; f < query.frame_count; ++f) {
            const float* values = query.frame(f);
            for (uint32_t band = 0; band < query.band_count; ++band) {
                phase.band_sums[band] += values[band];
                phase.square += double{values[band]} * values[band];
            }
        }
        phases_.push_back(std::move(phase));
        // distance() uses this to widen enough reference frames for every phase.
        longest_phase_ = std::max<int64_t>(longest_phase_, query.frame_count);
    }
}

// Looks up the sums of a reference run or computes them. The key is only begin and count, so
// entries hold for one reference, and distance() discards them at the start of each call. The
// returned reference lasts until the next call, which may enlarge the vector and move its
// elements.
const QueryScreen::Window& QueryScreen::window(const StoredFeatures& reference, uint32_t begin,
                                               uint32_t count) {
    for (size_t i = 0; i < windows_used_; ++i) {
        if (windows_[i].begin == begin && windows_[i].count == count)
            return windows_[i];
    }
    // Entries from earlier references are overwritten, not freed, so their band_sums keep their
    // memory and later calls rarely allocate.
    if (windows_used_ == windows_.size())
        windows_.emplace_back();
    Window& window = windows_[windows_used_++];
    const uint32_t bands = reference.band_count;
    window.begin = begin;
    window.count = count;
    window.band_sums.assign(bands, 0);
    window.square = 0;
    for (uint32_t f = 0; f < count; ++f) {
        const int8_t* values = reference.values.data() + static_cast<size_t>(begin + f) * bands;
        for (uint32_t band = 0; band < bands; ++band) {
            // An int8 is at most 128 in size, so a 32-bit sum has room for some 16 million frames;
            // the squares grow faster and are summed in 64 bits.
            window.band_sums[band] += values[band];
            window.square += int32_t{values[band]} * values[band];
        }
    }
    return window;
}

// The shortcut for an offset at which the query lies entirely within the reference. The phase's
// sums are ready and the window's may be, which leaves the dot product as the main work. `widened`
// must point at frame r_begin.
double QueryScreen::whole_query_distance(const StoredFeatures& reference, const Phase& phase,
                                         uint32_t r_begin, const float* widened) {
    const Features& query = *phase.query;
    const uint32_t bands = query.band_count;
    const Window& run = window(reference, r_begin, query.frame_count);
    double mean_dot = 0, query_mean_square = 0, reference_mean_square = 0;
    for (uint32_t band = 0; band < bands; ++band) {
        const double a = phase.band_sums[band], b = run.band_sums[band];
        mean_dot += a * b;
        query_mean_square += a * a;
        reference_mean_square += b * b;
    }
    const double dot =
        dot_of(query.values.data(), widened, static_cast<size_t>(query.frame_count) * bands);
    return distance_of(dot, mean_dot, phase.square, query_mean_square,
                       static_cast<double>(run.square), reference_mean_square, query.frame_count);
}

double QueryScreen::distance(const StoredFeatures& reference, int32_t offset, int32_t radius) {
    // Marks the windows of the previous reference as unused; without this a run with equal begin
    // and count would return another track's sums.
    windows_used_ = 0;
    const int64_t reference_frames = reference.frame_count;
    // The reference frames any phase can meet near `offset`, widened to float
    // once for all phases and offsets (exactly: every int8 is a float).
    const int64_t first_row = std::clamp<int64_t>(int64_t{offset} - radius, 0, reference_frames);
    // With offset 10, radius 2 and a longest phase of 50 frames, rows 8 to 61 are widened: the
    // last offset, 12, ends before row 62. Both ends are clamped to the reference, and an offset
    // wholly outside it leaves an empty range.
    const int64_t end_row =
        std::clamp<int64_t>(int64_t{offset} + radius + longest_phase_, first_row, reference_frames);
    const size_t bands = reference.band_count;
    widened_.resize(static_cast<size_t>(end_row - first_row) * bands);
    const int8_t* stored = reference.values.data() + static_cast<size_t>(first_row) * bands;
    for (size_t i = 0; i < widened_.size(); ++i)
        widened_[i] = static_cast<float>(stored[i]);
    // The row must not be less than first_row. r_begin meets this, being the larger of 0 and an
    // offset no smaller than offset - radius.
    auto widened_from = [&](int64_t row) {
        return widened_.data() + static_cast<size_t>(row - first_row) * bands;
    };
    // Also the ceiling of the result, since a distance above 1 never replaces it.
    double best = 1;
    for (const Phase& phase : phases_) {
        const Features& query = *phase.query;
        if (query.band_count != reference.band_count)
            continue;
        const uint32_t least = min_best_overlap(reference.frame_count, query.frame_count);
        for (int64_t at = int64_t{offset} - radius; at <= int64_t{offset} + radius; ++at) {
            // Query frame f meets reference frame f + at. For at = -5, a query of 50 frames and a
            // reference of 30, the query run is 5 to 35 and r_begin is 0, so 30 frames overlap.
            const int64_t q_begin = std::max<int64_t>(0, -at);
            const int64_t q_end = std::min<int64_t>(query.frame_count, reference_frames - at);
            // The values are signed, so an offset without any overlap gives a negative length here
            // instead of wrapping to a huge one.
            if (q_end - q_begin < int64_t{least})
                continue;
            const auto r_begin = static_cast<uint32_t>(q_begin + at);
            const auto count = static_cast<uint32_t>(q_end - q_begin);
            // A count equal to the query's length means that q_begin is 0, so the sums made in the
            // constructor apply; a partial overlap needs its own.
            const double distance =
                count == query.frame_count
                    ? whole_query_distance(reference, phase, r_begin, widened_from(r_begin))
                    : run_distance(reference, widened_from(r_begin), query,
                                   static_cast<uint32_t>(q_begin), r_begin, count);
            best = std::min(best, distance);
        }
    }
    return best;
}

}  // namespace brivelstone::match
