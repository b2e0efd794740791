// SPDX-License-Identifier: Apache-2.0
#include "pcm16.h"

#include <algorithm>
#include <cmath>

namespace brivelstone::cli {
namespace {

constexpr float kFullScale = 32768.0f;
constexpr float kHighest = 32767.0f;
constexpr float kLowest = -32768.0f;
// Adding and taking away 1.5 x 2^23 rounds a float below 2^22 in magnitude to
// an integer in the current rounding mode, exactly as lrintf does, and unlike
// lrintf it vectorises. Larger values are clipped anyway.
constexpr float kRoundingShift = 12582912.0f;

}  // namespace

int16_t to_pcm16(float sample) {
    const float scaled = sample * kFullScale;
    if (!(scaled == scaled))
        return 0;
    if (scaled >= kHighest)
        return 32767;
    if (scaled <= kLowest)
        return -32768;
    return static_cast<int16_t>(std::lrintf(scaled));
}

void to_pcm16(const float* samples, size_t count, int16_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const float scaled = samples[i] * kFullScale;
        const float finite = scaled == scaled ? scaled : 0.0f;  // NaN is silence
        const float clipped = std::min(std::max(finite, kLowest), kHighest);
        // Without fast-math the compiler keeps (x + c) - c as written.
        out[i] = static_cast<int16_t>((clipped + kRoundingShift) - kRoundingShift);
    }
}

}  // namespace brivelstone::cli
