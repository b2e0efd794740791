#include "engine/histogram_equalise.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Starting extremes: lo never exceeds, and hi never falls below, these.
constexpr float kInitialLow = 1000000.0f;
constexpr float kInitialHigh = -1000000.0f;

void find_extremes(const float* values, uint32_t count, float* lo, float* hi) {
    float low = *lo;
    float high = *hi;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = values[i];
        if (v < low) {
            low = v;
        }
        if (v > high) {
            high = v;
        }
    }
    *lo = low;
    *hi = high;
}

// Bin numbers of `count` values, counted and parked in the destination slots
// (as floats: exact, since every bin number is below 2^24). The product is
// taken in double from the single values and truncated toward zero; it is
// clamped to the last bin because rounding can reach bin_count, and a value
// that is not a number (which the pipeline never makes) goes to bin 0 rather
// than into an undefined conversion.
void bin_values(const float* values, uint32_t count, float* parked, double lo, double scale,
                uint32_t* counts, uint32_t last_bin) {
    const double last = static_cast<double>(last_bin);
    for (uint32_t i = 0; i < count; ++i) {
        const double position = (static_cast<double>(values[i]) - lo) * scale;
        uint32_t bin = 0;
        if (position >= last) {
            bin = last_bin;
        } else if (position > 0.0) {
            bin = static_cast<uint32_t>(position);
        }
        ++counts[bin];
        parked[i] = static_cast<float>(bin);
    }
}

}  // namespace

void histogram_equalise(const float* first, uint32_t first_length, const float* second,
                        uint32_t second_length, float* destination, uint32_t frame_length,
                        uint32_t* counts, uint32_t bin_count, float* cumulative) {
    const uint32_t len1 =
        first == nullptr ? 0 : (first_length < frame_length ? first_length : frame_length);
    const uint32_t room = frame_length - len1;
    const uint32_t len2 = second == nullptr ? 0 : (second_length < room ? second_length : room);
    const uint32_t used = len1 + len2;
    if (used < frame_length) {
        std::memset(destination + used, 0, sizeof(float) * (frame_length - used));
    }
    std::memset(counts, 0, sizeof(uint32_t) * bin_count);

    float lo = kInitialLow;
    float hi = kInitialHigh;
    find_extremes(first, len1, &lo, &hi);
    find_extremes(second, len2, &lo, &hi);

    // (K - 1) / (hi - lo) in double, stored as single. When every value is the
    // same the quotient is infinite (and 0 x infinity not a number), and a very
    // narrow range can overflow single: then every value belongs to bin 0.
    const double range = static_cast<double>(hi) - static_cast<double>(lo);
    const float scale = static_cast<float>(static_cast<double>(bin_count - 1) / range);
    const uint32_t last_bin = bin_count - 1;
    if (hi == lo || !std::isfinite(scale)) {
        counts[0] = used;
        for (uint32_t p = 0; p < used; ++p) {
            destination[p] = 0.0f;
        }
    } else {
        bin_values(first, len1, destination, lo, scale, counts, last_bin);
        bin_values(second, len2, destination + len1, lo, scale, counts, last_bin);
    }

    // Cumulative fractions with the frame length as divisor. The mean takes
    // each fraction before its rounding to single.
    const double n = static_cast<double>(frame_length);
    double previous = 0.0;  // the stored (single) C[k - 1]
    double weighted = 0.0;
    for (uint32_t k = 0; k < bin_count; ++k) {
        const double fraction = static_cast<double>(counts[k]) / n + previous;
        cumulative[k] = static_cast<float>(fraction);
        previous = static_cast<double>(cumulative[k]);
        weighted += static_cast<double>(counts[k]) * fraction;
    }
    const float mean = static_cast<float>(weighted / n);
    for (uint32_t k = 0; k < bin_count; ++k) {
        cumulative[k] -= mean;
    }
    for (uint32_t p = 0; p < used; ++p) {
        destination[p] = cumulative[static_cast<uint32_t>(destination[p])];
    }
}
