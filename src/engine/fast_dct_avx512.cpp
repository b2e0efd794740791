// SPDX-License-Identifier: Apache-2.0
// The AVX-512 loops of the fast DCT: sixteen butterflies at a time, the
// differences and products in two vectors of eight doubles. Compiled with the
// target attribute so that the rest of the module keeps the baseline
// instruction set; they run only where fast_dct_create found AVX-512. Stages
// whose blocks are narrower than sixteen values keep the AVX2 and SSE2 loops.
#include "engine/fast_dct_stages.h"

#if defined(BRIVELSTONE_DCT_AVX2)

#include <immintrin.h>

#include "platform/avx512_intrinsics_warnings.h"

#define BRIVELSTONE_AVX512 __attribute__((target("avx512f,avx512dq")))

BRIVELSTONE_AVX512_CODE_BEGIN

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

// The stages of blocks of 2 * half and of half values in one pass, for
// half >= 32: the four quarters of a block, the first stage's butterflies on
// quarters (0, 2) and (1, 3), then the second's on (0, 1) and (2, 3).
BRIVELSTONE_AVX512 void butterfly_stage_pair_avx512(float* p, const double* table, uint32_t size,
                                                    uint32_t half) {
    const uint32_t quarter = half / 2;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        for (uint32_t i = 0; i + 16 <= quarter; i += 16) {
            __m512 first_sum, first_difference, second_sum, second_difference;
            butterfly16(_mm512_loadu_ps(lower + i), _mm512_loadu_ps(upper + i), table + half + i,
                        &first_sum, &first_difference);
            butterfly16(_mm512_loadu_ps(lower + quarter + i), _mm512_loadu_ps(upper + quarter + i),
                        table + half + quarter + i, &second_sum, &second_difference);
            __m512 sum, difference;
            butterfly16(first_sum, second_sum, table + quarter + i, &sum, &difference);
            _mm512_storeu_ps(lower + i, sum);
            _mm512_storeu_ps(lower + quarter + i, difference);
            butterfly16(first_difference, second_difference, table + quarter + i, &sum,
                        &difference);
            _mm512_storeu_ps(upper + i, sum);
            _mm512_storeu_ps(upper + quarter + i, difference);
        }
    }
}

// The lane indices of a stage with blocks of 2 * half values (half 1, 2, 4 or
// 8), over 32 values in two vectors: the lower and the upper value of each
// butterfly, and where the sums and differences go back.
struct SmallStageLanes {
    __m512i lower;
    __m512i upper;
    __m512i first_back;
    __m512i second_back;
};

BRIVELSTONE_AVX512 SmallStageLanes small_stage_lanes(uint32_t half) {
    alignas(64) int32_t lower[16];
    alignas(64) int32_t upper[16];
    alignas(64) int32_t back[32];
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t position = (k / half) * 2 * half + k % half;
        lower[k] = static_cast<int32_t>(position);
        upper[k] = static_cast<int32_t>(position + half);
        // The sums are lanes 0 ... 15 of the first source, the differences
        // lanes 16 ... 31 (of the second).
        back[position] = static_cast<int32_t>(k);
        back[position + half] = static_cast<int32_t>(k + 16);
    }
    return {_mm512_load_si512(lower), _mm512_load_si512(upper), _mm512_load_si512(back),
            _mm512_load_si512(back + 16)};
}

// A stage with blocks of 2 * half values, half below 16, for size >= 32:
// sixteen butterflies from every 32 values, gathered from their blocks and
// put back.
BRIVELSTONE_AVX512 void small_stage_avx512(float* p, const double* table, uint32_t size,
                                           uint32_t half) {
    const SmallStageLanes lanes = small_stage_lanes(half);
    alignas(64) double factors[16];
    for (uint32_t k = 0; k < 16; ++k) {
        factors[k] = table[half + k % half];
    }
    for (uint32_t start = 0; start + 32 <= size; start += 32) {
        const __m512 v = _mm512_loadu_ps(p + start);
        const __m512 w = _mm512_loadu_ps(p + start + 16);
        __m512 sum, difference;
        butterfly16(_mm512_permutex2var_ps(v, lanes.lower, w),
                    _mm512_permutex2var_ps(v, lanes.upper, w), factors, &sum, &difference);
        _mm512_storeu_ps(p + start, _mm512_permutex2var_ps(sum, lanes.first_back, difference));
        _mm512_storeu_ps(p + start + 16,
                         _mm512_permutex2var_ps(sum, lanes.second_back, difference));
    }
}

// The additions of dct_recursive_additions for one t with q >= 16.
BRIVELSTONE_AVX512 void add_rows_avx512(float* target, const float* source, uint32_t q) {
    for (uint32_t i = 0; i + 16 <= q; i += 16) {
        _mm512_storeu_ps(target + i,
                         _mm512_add_ps(_mm512_loadu_ps(target + i), _mm512_loadu_ps(source + i)));
    }
}

// Lane k of v followed by w from lane k + 2Q on.
template <uint32_t Q>
BRIVELSTONE_AVX512 inline __m512 shifted_in(__m512 v, __m512 w) {
    if constexpr (2 * Q == 16) {
        return w;
    } else {
        return _mm512_castsi512_ps(
            _mm512_alignr_epi32(_mm512_castps_si512(w), _mm512_castps_si512(v), 2 * Q));
    }
}

// A stage of the recursive additions with rows of Q < 16 values, for size >=
// 32: in every block of 2Q values the upper Q gain the matching values one
// block on, except in the last block. Sixteen values at a time, each vector
// with the next one's old values shifted in (every addition reads the old
// value of the element the next row updates, as in the scalar order).
template <uint32_t Q>
BRIVELSTONE_AVX512 void add_short_rows_avx512(float* p, uint32_t size) {
    static_assert(Q >= 1 && Q <= 8, "rows within a vector");
    // Lanes k with k mod 2Q >= Q; the last vector leaves out its last block.
    __mmask16 targets = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        targets = static_cast<__mmask16>(targets | ((k % (2 * Q) >= Q ? 1u : 0u) << k));
    }
    const auto last_targets = static_cast<__mmask16>(targets & ((1u << (16 - Q)) - 1));
    __m512 v = _mm512_loadu_ps(p);
    uint32_t start = 0;
    for (; start + 32 <= size; start += 16) {
        const __m512 w = _mm512_loadu_ps(p + start + 16);
        _mm512_storeu_ps(p + start, _mm512_mask_add_ps(v, targets, v, shifted_in<Q>(v, w)));
        v = w;
    }
    _mm512_storeu_ps(p + start,
                     _mm512_mask_add_ps(v, last_targets, v, shifted_in<Q>(v, _mm512_setzero_ps())));
}

// The 16 x 16 transpose of sixteen rows of sixteen values.
BRIVELSTONE_AVX512 inline void transpose16(__m512 r[16]) {
    __m512 t[16];
    __m512 u[16];
    __m512 v[16];
    for (uint32_t i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
    }
    for (uint32_t i = 0; i < 16; i += 4) {
        u[i] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm512_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm512_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (uint32_t i = 0; i < 16; i += 8) {
        for (uint32_t j = 0; j < 4; ++j) {
            v[i + j] = _mm512_shuffle_f32x4(u[i + j], u[i + j + 4], 0x88);
            v[i + j + 4] = _mm512_shuffle_f32x4(u[i + j], u[i + j + 4], 0xDD);
        }
    }
    for (uint32_t j = 0; j < 8; ++j) {
        r[j] = _mm512_shuffle_f32x4(v[j], v[j + 8], 0x88);
        r[j + 8] = _mm512_shuffle_f32x4(v[j], v[j + 8], 0xDD);
    }
}

// dct_bit_reverse_copy for log2_size >= 8, each 16 x 16 tile transposed in
// registers: with i = (a, b, c), rows a are read in the order reverse(a), so
// that transposed row c is the run that goes to (reverse(c), reverse(b)).
BRIVELSTONE_AVX512 void bit_reverse_copy_avx512(const float* in, float* out, uint32_t log2_size) {
    constexpr uint32_t kReversed4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const uint32_t middle_bits = log2_size - 8;
    const uint32_t high_shift = log2_size - 4;
    for (uint32_t b = 0; b < (uint32_t{1} << middle_bits); ++b) {
        const uint32_t reversed_b = middle_bits == 0 ? 0 : dct_reverse_bits(b, middle_bits);
        __m512 rows[16];
        for (uint32_t a = 0; a < 16; ++a) {
            rows[a] = _mm512_loadu_ps(in + ((size_t{kReversed4[a]} << high_shift) | (b << 4)));
        }
        transpose16(rows);
        for (uint32_t c = 0; c < 16; ++c) {
            _mm512_storeu_ps(out + ((size_t{kReversed4[c]} << high_shift) | (reversed_b << 4)),
                             rows[c]);
        }
    }
}

// Sizes are powers of two: from 32 on, the sixteen-lane loops cover every
// stage; those with blocks narrower than 32 values gather their lanes from
// several blocks.
struct Avx512Path {
    static constexpr uint32_t kLongRow = 16;
    static void add_short_rows(float* p, uint32_t size, uint32_t q) {
        switch (q) {
            case 8:
                add_short_rows_avx512<8>(p, size);
                break;
            case 4:
                add_short_rows_avx512<4>(p, size);
                break;
            case 2:
                add_short_rows_avx512<2>(p, size);
                break;
            default:
                add_short_rows_avx512<1>(p, size);
                break;
        }
    }
    static constexpr uint32_t kSmallestPairedHalf = 32;
    static void butterfly_stage_pair(float* p, const FastDct* dct, uint32_t half) {
        butterfly_stage_pair_avx512(p, dct->wide_table, dct->size, half);
    }
    static void bit_reverse_copy(const float* in, float* out, const FastDct* dct) {
        if (dct->log2_size >= 8) {
            bit_reverse_copy_avx512(in, out, dct->log2_size);
        } else {
            dct_bit_reverse_copy(in, out, dct->size, dct->log2_size);
        }
    }
    static void first_stage(const float* x, float* out, const FastDct* dct) {
        first_stage_avx512(x, out, dct->wide_table, dct->size);
    }
    static void butterfly_stage(float* p, const FastDct* dct, uint32_t half) {
        if (half >= 16) {
            butterfly_stage_avx512(p, dct->wide_table, dct->size, half);
        } else {
            small_stage_avx512(p, dct->wide_table, dct->size, half);
        }
    }
    static void stage_half2(float* p, const FastDct* dct) {
        small_stage_avx512(p, dct->wide_table, dct->size, 2);
    }
    static void stage_half1(float* p, const FastDct* dct) {
        small_stage_avx512(p, dct->wide_table, dct->size, 1);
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

BRIVELSTONE_AVX512_CODE_END

void dct_transform_avx512(const FastDct* dct, float* values, int32_t scale) {
    dct_run<Avx512Path>(dct, values, scale);
}

#endif
