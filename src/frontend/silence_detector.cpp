// SPDX-License-Identifier: Apache-2.0
#include "frontend/silence_detector.h"

#include <bit>

#include "platform/memory.h"

struct SilenceDetector {
    uint32_t width;             // W: window length, size of both rings
    uint32_t height_threshold;  // compared with the average deviation as unsigned
    int32_t clip_level;         // cap on each deviation, compared as signed
    int32_t mean_shift;         // log2 W when W is a power of two (the default), else -1
    // With a clip level of 0 or more every deviation and so their sum is
    // non-negative, and the average floor(sum / W) exceeds the threshold T
    // exactly when sum >= (T + 1) W: the onset is found without dividing.
    // -1 for a negative clip level, which keeps the division.
    int64_t onset_sum;
    bool primed;  // clear after creation and reset
    // 64-bit: W entries of up to 2^31 each would overflow 32-bit sums.
    int64_t value_sum;
    int64_t deviation_sum;
    uint32_t position;    // ring slot of the next sample
    int32_t* values;      // the last W sample values (truncated)
    int32_t* deviations;  // their capped absolute deviations
};

namespace {

// Truncation toward zero that saturates at the int32 range (NaN gives 0):
// converting an out-of-range float directly is undefined behaviour.
int32_t truncate_sample(float sample) {
    if (!(sample == sample)) {
        return 0;
    }
    if (sample >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (sample <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(sample);
}

// value / width rounded toward zero, as the integer division gives it; for a
// power-of-two width by a shift, rounded toward zero by adding width - 1 to a
// negative value first.
inline int64_t divide_toward_zero(int64_t value, int64_t width, int32_t shift) {
    if (shift < 0) {
        return value / width;
    }
    const int64_t toward_zero = value < 0 ? width - 1 : 0;
    return (value + toward_zero) >> shift;
}

void prime(SilenceDetector* detector, const float* samples, uint32_t count) {
    detector->value_sum = 0;
    detector->deviation_sum = 0;
    detector->position = 0;
    // Pre-load the first W samples so that the first means are taken over
    // real samples rather than zeros; no deviation has been seen yet.
    for (uint32_t i = 0; i < detector->width; ++i) {
        const int32_t v = i < count ? truncate_sample(samples[i]) : 0;
        detector->values[i] = v;
        detector->value_sum += v;
        detector->deviations[i] = 0;
    }
    detector->primed = true;
}

// Whether the window's average deviation exceeds the threshold. The average is
// compared as an unsigned 32-bit number: a negative clip level makes it huge,
// a negative threshold is never exceeded.
inline bool above_threshold(const SilenceDetector* detector) {
    if (detector->onset_sum >= 0) {
        return detector->deviation_sum >= detector->onset_sum;
    }
    const auto average = static_cast<uint32_t>(
        static_cast<int32_t>(detector->deviation_sum / int64_t{detector->width}));
    return average > detector->height_threshold;
}

}  // namespace

SilenceDetector* silence_detector_create(uint32_t width, uint32_t height_threshold,
                                         int32_t clip_level) {
    if (width == 0 || width > MAX_SILENCE_WIDTH) {
        return nullptr;
    }
    auto* detector = mem_alloc_n<SilenceDetector>(1);
    if (detector == nullptr) {
        return nullptr;
    }
    *detector = SilenceDetector{};
    detector->width = width;
    detector->height_threshold = height_threshold;
    detector->clip_level = clip_level;
    detector->mean_shift = (width & (width - 1)) == 0 ? std::countr_zero(width) : -1;
    detector->onset_sum = clip_level >= 0 ? (int64_t{height_threshold} + 1) * width : -1;
    detector->values = mem_alloc_n<int32_t>(width);
    detector->deviations = mem_alloc_n<int32_t>(width);
    if (detector->values == nullptr || detector->deviations == nullptr) {
        silence_detector_destroy(detector);
        return nullptr;
    }
    for (uint32_t i = 0; i < width; ++i) {
        detector->values[i] = 0;
        detector->deviations[i] = 0;
    }
    return detector;
}

void silence_detector_destroy(SilenceDetector* detector) {
    if (detector == nullptr) {
        return;
    }
    mem_free(detector->values);
    mem_free(detector->deviations);
    mem_free(detector);
}

void silence_detector_reset(SilenceDetector* detector) {
    if (detector != nullptr) {
        detector->primed = false;
    }
}

uint32_t silence_detector_process(SilenceDetector* detector, const float* samples, uint32_t count) {
    if (detector == nullptr || (samples == nullptr && count > 0)) {
        return count;
    }
    if (!detector->primed) {
        prime(detector, samples, count);
    }
    // The running state in locals: the rings' stores cannot then be taken
    // for changes to the record.
    const uint32_t width = detector->width;
    const int64_t divisor = width;
    const int32_t shift = detector->mean_shift;
    const int64_t clip = detector->clip_level;
    const uint32_t half_width = width / 2;
    int32_t* values = detector->values;
    int32_t* deviations = detector->deviations;
    int64_t value_sum = detector->value_sum;
    uint32_t slot = detector->position;
    uint32_t result = count;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = truncate_sample(samples[i]);
        value_sum += int64_t{v} - values[slot];
        values[slot] = v;
        // Signed division rounding toward zero; the mean of W int32 values
        // stays within the int32 range.
        const int64_t mean = divide_toward_zero(value_sum, divisor, shift);
        int64_t deviation = int64_t{v} - mean;
        if (deviation < 0) {
            deviation = -deviation;
        }
        if (deviation > clip) {
            deviation = clip;
        }
        // Capped at an int32 clip level, so it fits the ring's entries.
        const auto capped = static_cast<int32_t>(deviation);
        detector->deviation_sum += int64_t{capped} - deviations[slot];
        deviations[slot] = capped;
        slot = slot + 1 == width ? 0 : slot + 1;
        if (result == count && above_threshold(detector)) {
            result = i > half_width ? i - half_width : 0;
        }
    }
    detector->value_sum = value_sum;
    detector->position = slot;
    return result;
}
