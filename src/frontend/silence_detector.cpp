// SPDX-License-Identifier: Apache-2.0
#include "frontend/silence_detector.h"

#include "platform/memory.h"

struct SilenceDetector {
    uint32_t width;             // W: window length, size of both rings
    uint32_t height_threshold;  // compared with the average deviation as unsigned
    int32_t clip_level;         // cap on each deviation, compared as signed
    bool primed;                // clear after creation and reset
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
    const uint32_t width = detector->width;
    const int64_t divisor = width;
    const uint32_t half_width = width / 2;
    uint32_t result = count;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t v = truncate_sample(samples[i]);
        const uint32_t slot = detector->position;
        detector->value_sum += int64_t{v} - detector->values[slot];
        detector->values[slot] = v;
        // Signed division rounding toward zero; the mean of W int32 values
        // stays within the int32 range.
        const int64_t mean = detector->value_sum / divisor;
        int64_t deviation = int64_t{v} - mean;
        if (deviation < 0) {
            deviation = -deviation;
        }
        if (deviation > detector->clip_level) {
            deviation = detector->clip_level;
        }
        // Capped at an int32 clip level, so it fits the ring's entries.
        const auto capped = static_cast<int32_t>(deviation);
        detector->deviation_sum += int64_t{capped} - detector->deviations[slot];
        detector->deviations[slot] = capped;
        detector->position = slot + 1 == width ? 0 : slot + 1;
        if (result == count) {
            // The average is compared as an unsigned 32-bit number: a negative
            // clip level makes it huge, a negative threshold is never exceeded.
            const auto average =
                static_cast<uint32_t>(static_cast<int32_t>(detector->deviation_sum / divisor));
            if (average > detector->height_threshold) {
                result = i > half_width ? i - half_width : 0;
            }
        }
    }
    return result;
}
