// SPDX-License-Identifier: Apache-2.0
#include "frontend/sample_conversion.h"

#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// Eight frames at a time with SSE2 integer arithmetic, written out rather
// than left to the compiler, which vectorises these loops at -O3 only.
#include <emmintrin.h>
#define BRIVELSTONE_CONVERSION_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen frames at a time for 64-bit x86 processors with AVX-512, picked at
// run time.
#include <immintrin.h>

#include "platform/avx512_intrinsics_warnings.h"
#include "platform/kernel_choice.h"
#define BRIVELSTONE_CONVERSION_AVX512 1
#define BRIVELSTONE_AVX512 __attribute__((target("avx512f,avx512bw")))
#endif

namespace {

// A signed 16-bit sample from its two bytes, low byte first.
inline int32_t pcm16_at(const uint8_t* bytes) {
    const uint32_t word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
    return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(word)));
}

// The channel value of an offset-binary byte: 128 is the zero level.
inline int32_t pcm8_at(const uint8_t* bytes) {
    return static_cast<int32_t>(bytes[0]) - 128;
}

// The channel sum of each frame of `channels` samples of `Width` bytes,
// accumulated in double and rounded once: the exact sum for any channel
// count whose total stays within 2^24.
template <size_t Width, int32_t (*SampleAt)(const uint8_t*)>
void multi_channel_to_float(uint32_t channels, const uint8_t* input, float* output,
                            uint32_t frame_count) {
    const size_t frame_bytes = Width * channels;
    for (uint32_t f = 0; f < frame_count; ++f) {
        const uint8_t* frame = input + frame_bytes * f;
        double sum = 0.0;
        for (uint32_t c = 0; c < channels; ++c) {
            sum += static_cast<double>(SampleAt(frame + Width * c));
        }
        output[f] = static_cast<float>(sum);
    }
}

#if defined(BRIVELSTONE_CONVERSION_SSE2)
// Eight signed 16-bit values (the bytes are little-endian, as x86 loads them)
// widened to int32 and converted: exact.
inline void store_widened(__m128i values, float* output) {
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(values, values), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(values, values), 16);
    _mm_storeu_ps(output, _mm_cvtepi32_ps(low));
    _mm_storeu_ps(output + 4, _mm_cvtepi32_ps(high));
}

// Sums of neighbouring signed 16-bit pairs as int32 (pmaddwd by one), which
// equal the single-precision sums of the two values: both are exact.
inline void store_pair_sums(__m128i first, __m128i second, float* output) {
    const __m128i ones = _mm_set1_epi16(1);
    _mm_storeu_ps(output, _mm_cvtepi32_ps(_mm_madd_epi16(first, ones)));
    _mm_storeu_ps(output + 4, _mm_cvtepi32_ps(_mm_madd_epi16(second, ones)));
}

// Sixteen offset-binary bytes as signed 16-bit channel values, in two halves.
inline void offset_bytes_to_16(__m128i bytes, __m128i* low, __m128i* high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    *low = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), bias);
    *high = _mm_sub_epi16(_mm_unpackhi_epi8(bytes, zero), bias);
}

inline __m128i load16(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
#endif

#if defined(BRIVELSTONE_CONVERSION_AVX512)
BRIVELSTONE_AVX512_CODE_BEGIN

// The 16-bit mono and stereo loops on sixteen frames; each returns the frames
// it converted (a multiple of 16), the caller converts the rest. The same
// exact integer steps as the SSE2 loops.
BRIVELSTONE_AVX512 uint32_t pcm16_mono_avx512(const uint8_t* input, float* output,
                                              uint32_t frame_count) {
    uint32_t f = 0;
    for (; f + 16 <= frame_count; f += 16) {
        const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + 2 * f));
        _mm512_storeu_ps(output + f, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(values)));
    }
    return f;
}

BRIVELSTONE_AVX512 uint32_t pcm16_stereo_avx512(const uint8_t* input, float* output,
                                                uint32_t frame_count) {
    const __m512i ones = _mm512_set1_epi16(1);
    uint32_t f = 0;
    for (; f + 16 <= frame_count; f += 16) {
        const __m512i frames = _mm512_loadu_si512(input + size_t{4} * f);
        _mm512_storeu_ps(output + f, _mm512_cvtepi32_ps(_mm512_madd_epi16(frames, ones)));
    }
    return f;
}

BRIVELSTONE_AVX512_CODE_END

bool processor_has_avx512() {
    return wide_kernels_available(WideKernelSet::avx512_words);
}
#endif

// The 16-bit mono and stereo conversions with the widest loops the processor has.
void pcm16_mono_widest(const uint8_t* input, float* output, uint32_t frame_count) {
    uint32_t done = 0;
#if defined(BRIVELSTONE_CONVERSION_AVX512)
    if (processor_has_avx512()) {
        done = pcm16_mono_avx512(input, output, frame_count);
    }
#endif
    pcm16_mono_to_float(input + size_t{2} * done, output + done, frame_count - done);
}

void pcm16_stereo_widest(const uint8_t* input, float* output, uint32_t frame_count) {
    uint32_t done = 0;
#if defined(BRIVELSTONE_CONVERSION_AVX512)
    if (processor_has_avx512()) {
        done = pcm16_stereo_avx512(input, output, frame_count);
    }
#endif
    pcm16_stereo_to_float(input + size_t{4} * done, output + done, frame_count - done);
}

}  // namespace

void pcm16_mono_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    uint32_t f = 0;
#if defined(BRIVELSTONE_CONVERSION_SSE2)
    for (; f + 8 <= frame_count; f += 8) {
        store_widened(load16(input + size_t{2} * f), output + f);
    }
#endif
    for (; f < frame_count; ++f) {
        output[f] = static_cast<float>(pcm16_at(input + size_t{2} * f));
    }
}

void pcm16_stereo_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    uint32_t f = 0;
#if defined(BRIVELSTONE_CONVERSION_SSE2)
    for (; f + 8 <= frame_count; f += 8) {
        const uint8_t* frames = input + size_t{4} * f;
        store_pair_sums(load16(frames), load16(frames + 16), output + f);
    }
#endif
    for (; f < frame_count; ++f) {
        const uint8_t* frame = input + size_t{4} * f;
        // Two 16-bit values sum exactly in single precision.
        output[f] = static_cast<float>(pcm16_at(frame)) + static_cast<float>(pcm16_at(frame + 2));
    }
}

void pcm16_multi_to_float(uint32_t channels, const uint8_t* input, float* output,
                          uint32_t frame_count) {
    multi_channel_to_float<2, pcm16_at>(channels, input, output, frame_count);
}

void pcm8_mono_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    uint32_t f = 0;
#if defined(BRIVELSTONE_CONVERSION_SSE2)
    for (; f + 16 <= frame_count; f += 16) {
        __m128i low, high;
        offset_bytes_to_16(load16(input + f), &low, &high);
        store_widened(low, output + f);
        store_widened(high, output + f + 8);
    }
#endif
    for (; f < frame_count; ++f) {
        output[f] = static_cast<float>(pcm8_at(input + f));
    }
}

void pcm8_stereo_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    uint32_t f = 0;
#if defined(BRIVELSTONE_CONVERSION_SSE2)
    for (; f + 8 <= frame_count; f += 8) {
        __m128i low, high;
        offset_bytes_to_16(load16(input + size_t{2} * f), &low, &high);
        store_pair_sums(low, high, output + f);
    }
#endif
    for (; f < frame_count; ++f) {
        const uint8_t* frame = input + size_t{2} * f;
        output[f] = static_cast<float>(pcm8_at(frame)) + static_cast<float>(pcm8_at(frame + 1));
    }
}

void pcm8_multi_to_float(uint32_t channels, const uint8_t* input, float* output,
                         uint32_t frame_count) {
    multi_channel_to_float<1, pcm8_at>(channels, input, output, frame_count);
}

uint32_t convert_chunk(uint32_t channels, uint32_t bits_per_sample, const uint8_t* input,
                       uint32_t input_bytes, float* output) {
    if (channels == 0 || input == nullptr || output == nullptr) {
        return 0;
    }
    if (bits_per_sample != 16 && bits_per_sample != 8) {
        return 0;
    }
    // In 64 bits: channels * 2 can exceed 32 bits.
    const uint64_t frame_bytes = uint64_t{channels} * (bits_per_sample / 8u);
    uint64_t frames = input_bytes / frame_bytes;
    if (frames > MAX_CHUNK_FRAMES) {
        frames = MAX_CHUNK_FRAMES;
    }
    const auto count = static_cast<uint32_t>(frames);
    if (bits_per_sample == 16) {
        if (channels == 1) {
            pcm16_mono_widest(input, output, count);
        } else if (channels == 2) {
            pcm16_stereo_widest(input, output, count);
        } else {
            pcm16_multi_to_float(channels, input, output, count);
        }
    } else {
        if (channels == 1) {
            pcm8_mono_to_float(input, output, count);
        } else if (channels == 2) {
            pcm8_stereo_to_float(input, output, count);
        } else {
            pcm8_multi_to_float(channels, input, output, count);
        }
    }
    return count;
}
