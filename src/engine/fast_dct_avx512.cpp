// SPDX-License-Identifier: Apache-2.0
// The AVX-512 loops of the fast DCT: sixteen butterflies at a time, the
// differences and products in two vectors of eight doubles. Compiled with the
// target attribute so that the rest of the module keeps the baseline
// instruction set; they run only where fast_dct_create found AVX-512. Stages
// whose blocks are narrower than sixteen values keep the AVX2 and SSE2 loops.
#include "engine/fast_dct_stages.h"

#if defined(BRIVELSTONE_DCT_AVX2)

#include <immintrin.h>

#define BRIVELSTONE_AVX512 __attribute__((target("avx512f,avx512dq")))

// GCC 12's AVX-512 intrinsics start from an undefined vector, which its
// -Wuninitialized and -Wmaybe-uninitialized take for a read of an
// uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// Sixteen butterflies: the sums in single lanes, the differences and
// products in double lanes with one rounding to single, as butterfly().
BRIVELSTONE_AVX512 inline void butterfly16(__m512 a, __m512 b, const double* factors, __m512* sum,
                                           __m512* difference) {
    const __m512d low = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(a)),
                                                    _mm512_cvtps_pd(_mm512_castps512_ps256(b))),
                                      _mm512_loadu_pd(factors));
    const __m512d high = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(a, 1)),
                                                     _mm512_cvtps_pd(_mm512_extractf32x8_ps(b, 1))),
                                       _mm512_loadu_pd(factors + 8));
    *sum = _mm512_add_ps(a, b);
    *difference =
        _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(low)), _mm512_cvtpd_ps(high), 1);
}

// The first stage with the even/odd reorder, for half >= 16.
BRIVELSTONE_AVX512 void first_stage_avx512(const float* x, float* out, const double* table,
                                           uint32_t size) {
    const uint32_t half = size / 2;
    const double* factors = table + half;
    // x[2i + 2k] for k = 0 ... 15 from two loads upwards; x[N - 1 - 2i - 2k]
    // from two loads downwards (indices 16 and up pick from the second).
    const __m512i even_lanes =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd_lanes =
        _mm512_setr_epi32(15, 13, 11, 9, 7, 5, 3, 1, 31, 29, 27, 25, 23, 21, 19, 17);
    for (uint32_t i = 0; i + 16 <= half; i += 16) {
        const __m512 even = _mm512_permutex2var_ps(_mm512_loadu_ps(x + 2 * i), even_lanes,
                                                   _mm512_loadu_ps(x + 2 * i + 16));
        const __m512 odd = _mm512_permutex2var_ps(_mm512_loadu_ps(x + size - 16 - 2 * i), odd_lanes,
                                                  _mm512_loadu_ps(x + size - 32 - 2 * i));
        __m512 sum, difference;
        butterfly16(even, odd, factors + i, &sum, &difference);
        _mm512_storeu_ps(out + i, sum);
        _mm512_storeu_ps(out + half + i, difference);
    }
}

// One later butterfly stage for half >= 16.
BRIVELSTONE_AVX512 void butterfly_stage_avx512(float* p, const double* table, uint32_t size,
                                               uint32_t half) {
    const double* factors = table + half;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        for (uint32_t i = 0; i + 16 <= half; i += 16) {
            __m512 sum, difference;
            butterfly16(_mm512_loadu_ps(lower + i), _mm512_loadu_ps(upper + i), factors + i, &sum,
                        &difference);
            _mm512_storeu_ps(lower + i, sum);
            _mm512_storeu_ps(upper + i, difference);
        }
    }
}

// The additions of dct_recursive_additions for one t with q >= 16.
BRIVELSTONE_AVX512 void add_rows_avx512(float* target, const float* source, uint32_t q) {
    for (uint32_t i = 0; i + 16 <= q; i += 16) {
        _mm512_storeu_ps(target + i,
                         _mm512_add_ps(_mm512_loadu_ps(target + i), _mm512_loadu_ps(source + i)));
    }
}

// Sizes are powers of two: from 32 on, the sixteen-lane loops cover every
// stage with blocks of 32 values or more; narrower ones go eight or four lanes
// wide.
struct Avx512Path {
    static void first_stage(const float* x, float* out, const FastDct* dct) {
        first_stage_avx512(x, out, dct->wide_table, dct->size);
    }
    static void butterfly_stage(float* p, const FastDct* dct, uint32_t half) {
        if (half >= 16) {
            butterfly_stage_avx512(p, dct->wide_table, dct->size, half);
        } else if (half == 8) {
            dct_butterfly_stage_avx2(p, dct->wide_table, dct->size, half);
        } else {
            dct_butterfly_stage_sse2(p, dct->table, dct->size, half);
        }
    }
    static void stage_half2(float* p, const FastDct* dct) {
        dct_stage_half2_avx2(p, dct->wide_table, dct->size);
    }
    static void stage_half1(float* p, const FastDct* dct) {
        dct_stage_half1_avx2(p, dct->wide_table, dct->size);
    }
    static void add_rows(float* target, const float* source, uint32_t q) {
        if (q >= 16) {
            add_rows_avx512(target, source, q);
        } else if (q == 8) {
            dct_add_rows_avx2(target, source, q);
        } else {
            dct_add_rows_sse2(target, source, q);
        }
    }
    static void add_neighbours(float* p, uint32_t q, uint32_t e) {
        dct_add_neighbours_sse2(p, q, e);
    }
};

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool dct_processor_has_avx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

void dct_transform_avx512(const FastDct* dct, float* values, int32_t scale) {
    dct_run<Avx512Path>(dct, values, scale);
}

#endif
