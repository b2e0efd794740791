// SPDX-License-Identifier: Apache-2.0
// The AVX2 loops of the fast DCT: eight butterflies at a time with the factors
// widened to double at creation. Compiled with the target attribute so that
// the rest of the module keeps the baseline instruction set; they run only
// where fast_dct_create found AVX2.
#include "engine/fast_dct_stages.h"

#if defined(BRIVELSTONE_DCT_AVX2)

#include <immintrin.h>

namespace {

// Eight butterflies, the same expressions as butterfly4 on twice the lanes,
// with the factors already widened to double (exactly) at creation.
__attribute__((target("avx2"), always_inline)) inline void butterfly8(__m256 a, __m256 b,
                                                                      __m256d factors_low,
                                                                      __m256d factors_high,
                                                                      __m256* sum,
                                                                      __m256* difference) {
    const __m256d low = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
                                                    _mm256_cvtps_pd(_mm256_castps256_ps128(b))),
                                      factors_low);
    const __m256d high = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)),
                                                     _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1))),
                                       factors_high);
    *sum = _mm256_add_ps(a, b);
    *difference = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)),
                                       _mm256_cvtpd_ps(high), 1);
}

// One later butterfly stage for half >= 8.
__attribute__((target("avx2"))) void butterfly_stage_avx2(float* p, const double* table,
                                                          uint32_t size, uint32_t half) {
    const double* factors = table + half;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        for (uint32_t i = 0; i + 8 <= half; i += 8) {
            __m256 sum, difference;
            butterfly8(_mm256_loadu_ps(lower + i), _mm256_loadu_ps(upper + i),
                       _mm256_loadu_pd(factors + i), _mm256_loadu_pd(factors + i + 4), &sum,
                       &difference);
            _mm256_storeu_ps(lower + i, sum);
            _mm256_storeu_ps(upper + i, difference);
        }
    }
}

// The additions of dct_recursive_additions for one t with q >= 8.
__attribute__((target("avx2"))) void add_rows_avx2(float* target, const float* source, uint32_t q) {
    for (uint32_t i = 0; i + 8 <= q; i += 8) {
        _mm256_storeu_ps(target + i,
                         _mm256_add_ps(_mm256_loadu_ps(target + i), _mm256_loadu_ps(source + i)));
    }
}

// first_stage for half >= 8.
__attribute__((target("avx2"))) void first_stage_avx2(const float* x, float* out,
                                                      const double* table, uint32_t size) {
    const uint32_t half = size / 2;
    const double* factors = table + half;
    for (uint32_t i = 0; i + 8 <= half; i += 8) {
        // x[2i], x[2i + 2], ..., x[2i + 14]: the even lanes of two loads, whose
        // 64-bit pairs come out as 0, 2, 1, 3.
        const __m256 pairs = _mm256_shuffle_ps(
            _mm256_loadu_ps(x + 2 * i), _mm256_loadu_ps(x + 2 * i + 8), _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 even = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(pairs), _MM_SHUFFLE(3, 1, 2, 0)));
        // x[N - 1 - 2i], x[N - 3 - 2i], ..., x[N - 15 - 2i]: the odd lanes of
        // two loads, downwards, whose pairs come out as 1, 3, 0, 2.
        const __m256 top = _mm256_loadu_ps(x + size - 8 - 2 * i);
        const __m256 below = _mm256_loadu_ps(x + size - 16 - 2 * i);
        const __m256 mixed = _mm256_shuffle_ps(top, below, _MM_SHUFFLE(1, 3, 1, 3));
        const __m256 odd = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(1, 3, 0, 2)));
        __m256 sum, difference;
        butterfly8(even, odd, _mm256_loadu_pd(factors + i), _mm256_loadu_pd(factors + i + 4), &sum,
                   &difference);
        _mm256_storeu_ps(out + i, sum);
        _mm256_storeu_ps(out + half + i, difference);
    }
}

// The stage of blocks of 4 values, for size >= 16: four blocks of 4 at a time.
__attribute__((target("avx2"))) void butterfly_stage_half2_avx2(float* p, const double* table,
                                                                uint32_t size) {
    const __m256d factors = _mm256_setr_pd(table[2], table[3], table[2], table[3]);
    for (uint32_t start = 0; start + 16 <= size; start += 16) {
        const __m256 v = _mm256_loadu_ps(p + start);      // a0 a1 b0 b1 | a2 a3 b2 b3
        const __m256 w = _mm256_loadu_ps(p + start + 8);  // a4 a5 b4 b5 | a6 a7 b6 b7
        __m256 sum, difference;
        butterfly8(_mm256_shuffle_ps(v, w, _MM_SHUFFLE(1, 0, 1, 0)),
                   _mm256_shuffle_ps(v, w, _MM_SHUFFLE(3, 2, 3, 2)), factors, factors, &sum,
                   &difference);
        _mm256_storeu_ps(p + start, _mm256_shuffle_ps(sum, difference, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(p + start + 8,
                         _mm256_shuffle_ps(sum, difference, _MM_SHUFFLE(3, 2, 3, 2)));
    }
}

// The stage of pairs, for size >= 16: eight pairs at a time.
__attribute__((target("avx2"))) void butterfly_stage_half1_avx2(float* p, const double* table,
                                                                uint32_t size) {
    const __m256d factors = _mm256_set1_pd(table[1]);
    for (uint32_t start = 0; start + 16 <= size; start += 16) {
        const __m256 v = _mm256_loadu_ps(p + start);      // a0 b0 a1 b1 | a2 b2 a3 b3
        const __m256 w = _mm256_loadu_ps(p + start + 8);  // a4 b4 a5 b5 | a6 b6 a7 b7
        __m256 sum, difference;
        butterfly8(_mm256_shuffle_ps(v, w, _MM_SHUFFLE(2, 0, 2, 0)),
                   _mm256_shuffle_ps(v, w, _MM_SHUFFLE(3, 1, 3, 1)), factors, factors, &sum,
                   &difference);
        _mm256_storeu_ps(p + start, _mm256_unpacklo_ps(sum, difference));
        _mm256_storeu_ps(p + start + 8, _mm256_unpackhi_ps(sum, difference));
    }
}

// Sizes are powers of two: from 16 on, the eight-lane loops cover each stage
// completely; the stage of blocks of 8 and the smaller additions are SSE2's.
struct Avx2Path {
    static void bit_reverse_copy(const float* in, float* out, const FastDct* dct) {
        dct_bit_reverse_copy(in, out, dct->size, dct->log2_size);
    }
    static void first_stage(const float* x, float* out, const FastDct* dct) {
        first_stage_avx2(x, out, dct->wide_table, dct->size);
    }
    static void butterfly_stage(float* p, const FastDct* dct, uint32_t half) {
        if (half >= 8) {
            butterfly_stage_avx2(p, dct->wide_table, dct->size, half);
        } else {
            dct_butterfly_stage_sse2(p, dct->table, dct->size, half);
        }
    }
    static void stage_half2(float* p, const FastDct* dct) {
        butterfly_stage_half2_avx2(p, dct->wide_table, dct->size);
    }
    static void stage_half1(float* p, const FastDct* dct) {
        butterfly_stage_half1_avx2(p, dct->wide_table, dct->size);
    }
    static void add_rows(float* target, const float* source, uint32_t q) {
        if (q >= 8) {
            // q is a power of two, so the eight-lane loop covers it all.
            add_rows_avx2(target, source, q);
        } else {
            dct_add_rows_sse2(target, source, q);
        }
    }
    static void add_neighbours(float* p, uint32_t q, uint32_t e) {
        dct_add_neighbours_sse2(p, q, e);
    }
};

}  // namespace

void dct_add_rows_avx2(float* target, const float* source, uint32_t q) {
    add_rows_avx2(target, source, q);
}

bool dct_processor_has_avx2() {
    return __builtin_cpu_supports("avx2");
}

void dct_transform_avx2(const FastDct* dct, float* values, int32_t scale) {
    dct_run<Avx2Path>(dct, values, scale);
}

#endif
