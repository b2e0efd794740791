// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/pcm16.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brivelstone::kit {
namespace {

constexpr float kFullScale = 32768.0f;
constexpr float kHighest = 32767.0f;
constexpr float kLowest = -32768.0f;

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
    size_t i = 0;
#if defined(__SSE2__)
    // Eight at a time: NaN masked to 0, clipped, then converted in the
    // current rounding mode, as lrintf converts (the one-sample form above
    // is the reference, and the tests hold the two equal).
    const __m128 scale = _mm_set1_ps(kFullScale);
    const __m128 lowest = _mm_set1_ps(kLowest);
    const __m128 highest = _mm_set1_ps(kHighest);
    for (; i + 8 <= count; i += 8) {
        __m128 low = _mm_mul_ps(_mm_loadu_ps(samples + i), scale);
        __m128 high = _mm_mul_ps(_mm_loadu_ps(samples + i + 4), scale);
        low = _mm_min_ps(_mm_max_ps(_mm_and_ps(low, _mm_cmpord_ps(low, low)), lowest), highest);
        high = _mm_min_ps(_mm_max_ps(_mm_and_ps(high, _mm_cmpord_ps(high, high)), lowest), highest);
        const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(low), _mm_cvtps_epi32(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < count; ++i)
        out[i] = to_pcm16(samples[i]);
}

}  // namespace brivelstone::kit
