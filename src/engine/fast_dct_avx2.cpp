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

// Eight butterflies in place, the factors from the single table. The values
// and factors are widened to double as they are loaded, four at a time, and
// the differences stored as two halves: on processors whose conversions are
// the bottleneck this spares the shuffles that split and join the vectors.
__attribute__((target("avx2"), always_inline)) inline void butterfly8_in_place(
    float* lower, float* upper, const float* factors) {
    const __m256 a = _mm256_loadu_ps(lower);
    const __m256 b = _mm256_loadu_ps(upper);
    const __m256d low = _mm256_mul_pd(
        _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(lower)), _mm256_cvtps_pd(_mm_loadu_ps(upper))),
        _mm256_cvtps_pd(_mm_loadu_ps(factors)));
    const __m256d high = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(lower + 4)),
                                                     _mm256_cvtps_pd(_mm_loadu_ps(upper + 4))),
                                       _mm256_cvtps_pd(_mm_loadu_ps(factors + 4)));
    _mm256_storeu_ps(lower, _mm256_add_ps(a, b));
    _mm_storeu_ps(upper, _mm256_cvtpd_ps(low));
    _mm_storeu_ps(upper + 4, _mm256_cvtpd_ps(high));
}

// One later butterfly stage for half >= 8 over `size` values.
__attribute__((target("avx2"))) void butterfly_stage_avx2(float* p, const float* table,
                                                          uint32_t size, uint32_t half) {
    const float* factors = table + half;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        for (uint32_t i = 0; i + 8 <= half; i += 8) {
            butterfly8_in_place(lower + i, upper + i, factors + i);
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

// Four butterflies of values in single lanes, widened without shuffles.
__attribute__((target("avx2"), always_inline)) inline void butterfly4_wide(__m128 a, __m128 b,
                                                                           const float* factors,
                                                                           float* sum,
                                                                           float* difference) {
    const __m256d product = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b)),
                                          _mm256_cvtps_pd(_mm_loadu_ps(factors)));
    _mm_storeu_ps(sum, _mm_add_ps(a, b));
    _mm_storeu_ps(difference, _mm256_cvtpd_ps(product));
}

// first_stage for half >= 4, four butterflies at a time.
__attribute__((target("avx2"))) void first_stage_avx2(const float* x, float* out,
                                                      const float* table, uint32_t size) {
    const uint32_t half = size / 2;
    const float* factors = table + half;
    for (uint32_t i = 0; i + 4 <= half; i += 4) {
        // x[2i], x[2i + 2], x[2i + 4], x[2i + 6]
        const __m128 even = _mm_shuffle_ps(_mm_loadu_ps(x + 2 * i), _mm_loadu_ps(x + 2 * i + 4),
                                           _MM_SHUFFLE(2, 0, 2, 0));
        // x[N - 1 - 2i], x[N - 3 - 2i], x[N - 5 - 2i], x[N - 7 - 2i]
        const __m128 odd =
            _mm_shuffle_ps(_mm_loadu_ps(x + size - 4 - 2 * i), _mm_loadu_ps(x + size - 8 - 2 * i),
                           _MM_SHUFFLE(1, 3, 1, 3));
        butterfly4_wide(even, odd, factors + i, out + i, out + half + i);
    }
}

// An 8 x 8 transpose of eight rows of eight values.
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256 r[8]) {
    __m256 t[8];
    __m256 u[8];
    for (uint32_t i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (uint32_t i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (uint32_t i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

// The stages of the additions folded into the bit-reversed copy: with it,
// the first two (log2_size 6) or three (from 7 on).
constexpr uint32_t folded_addition_stages(uint32_t log2_size) {
    return log2_size >= 7 ? 3 : 2;
}

// dct_bit_reverse_copy for log2_size >= 6, each 8 x 8 tile transposed in
// registers: with i = (a, b, c) for 3-bit a and c, reverse(i) = (reverse(c),
// reverse(b), reverse(a)); rows a are read in the order reverse(a), so that
// transposed row c is the run that goes to (reverse(c), reverse(b)).
//
// The runs of a tile lie N/8 apart at the same offset o in their eighths of
// the array, k = reverse(c) = 0 ... 7, and the first stages of the additions
// join exactly such values: the first adds run k + 4 to runs 2 and 3, the
// second run k + 2 to runs 1, 3 and 5, the third (where the top bit of o is
// set) run k + 1 to runs 0 ... 6; each in ascending order, so that every
// addition reads the value before its own stage changed it, as in
// dct_recursive_additions. They are done here, on the way out.
__attribute__((target("avx2"))) void bit_reverse_copy_adding_avx2(const float* in, float* out,
                                                                  uint32_t log2_size) {
    constexpr uint32_t kReversed3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const uint32_t middle_bits = log2_size - 6;
    const uint32_t high_shift = log2_size - 3;
    const bool third_stage = folded_addition_stages(log2_size) == 3;
    for (uint32_t b = 0; b < (uint32_t{1} << middle_bits); ++b) {
        const uint32_t reversed_b = middle_bits == 0 ? 0 : dct_reverse_bits(b, middle_bits);
        __m256 rows[8];
        for (uint32_t a = 0; a < 8; ++a) {
            rows[a] = _mm256_loadu_ps(in + ((size_t{kReversed3[a]} << high_shift) | (b << 3)));
        }
        transpose8(rows);
        __m256 run[8];
        for (uint32_t k = 0; k < 8; ++k) {
            run[k] = rows[kReversed3[k]];
        }
        run[2] = _mm256_add_ps(run[2], run[6]);
        run[3] = _mm256_add_ps(run[3], run[7]);
        run[1] = _mm256_add_ps(run[1], run[3]);
        run[3] = _mm256_add_ps(run[3], run[5]);
        run[5] = _mm256_add_ps(run[5], run[7]);
        // o = (reverse(b), lane): its top bit is the top bit of reverse(b).
        if (third_stage && ((reversed_b >> (middle_bits - 1)) & 1u) != 0) {
            for (uint32_t k = 0; k < 7; ++k) {
                run[k] = _mm256_add_ps(run[k], run[k + 1]);
            }
        }
        for (uint32_t k = 0; k < 8; ++k) {
            _mm256_storeu_ps(out + ((size_t{k} << high_shift) | (reversed_b << 3)), run[k]);
        }
    }
}

// The stage of blocks of 4 values, for size >= 16: four blocks of 4 at a time.
__attribute__((target("avx2"))) void butterfly_stage_half2_avx2(float* p, const float* table,
                                                                uint32_t size) {
    const double low = static_cast<double>(table[2]);
    const double high = static_cast<double>(table[3]);
    const __m256d factors = _mm256_setr_pd(low, high, low, high);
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
__attribute__((target("avx2"))) void butterfly_stage_half1_avx2(float* p, const float* table,
                                                                uint32_t size) {
    const __m256d factors = _mm256_set1_pd(static_cast<double>(table[1]));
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

// The stage of blocks of 8 values, for size >= 8: one block at a time, its
// halves as they lie.
__attribute__((target("avx2"))) void butterfly_stage_half4_avx2(float* p, const float* table,
                                                                uint32_t size) {
    for (uint32_t start = 0; start + 8 <= size; start += 8) {
        butterfly4_wide(_mm_loadu_ps(p + start), _mm_loadu_ps(p + start + 4), table + 4, p + start,
                        p + start + 4);
    }
}

// The stages of rows of 4, 2 and 1 values of dct_recursive_additions on the
// eight values v that `next`'s old ones follow, with Stage4, Stage2 and
// Stage1 the blend masks of their targets: in every block of 2q values the
// upper q gain the values 2q further on, each reading the value before its
// own stage changed it (the old one in `next`, which none of these stages has
// reached yet).
template <int Stage4, int Stage2, int Stage1>
__attribute__((target("avx2"), always_inline)) inline __m256 add_small_rows8(__m256 v,
                                                                             __m256 next) {
    v = _mm256_blend_ps(v, _mm256_add_ps(v, next), Stage4);
    // v4 ... v7, next0 ... next3: the values 4 further on.
    const __m256 four_on = _mm256_permute2f128_ps(v, next, 0x21);
    v = _mm256_blend_ps(v, _mm256_add_ps(v, four_on), Stage2);
    // v2 ... v7, next0, next1: the values 2 further on.
    const __m256 upper = _mm256_permute2f128_ps(v, next, 0x21);
    const __m256 two_on = _mm256_castsi256_ps(
        _mm256_alignr_epi8(_mm256_castps_si256(upper), _mm256_castps_si256(v), 8));
    return _mm256_blend_ps(v, _mm256_add_ps(v, two_on), Stage1);
}

// The three last stages of the additions on `count` values (a multiple of 8
// from 16 on), followed by the next block's values when `has_next`, else by
// the end of the array, where the last values have nothing to gain.
__attribute__((target("avx2"))) void add_small_rows_avx2(float* p, uint32_t count, bool has_next) {
    __m256 v = _mm256_loadu_ps(p);
    uint32_t at = 0;
    for (; at + 8 < count; at += 8) {
        const __m256 next = _mm256_loadu_ps(p + at + 8);
        _mm256_storeu_ps(p + at, add_small_rows8<0xF0, 0xCC, 0xAA>(v, next));
        v = next;
    }
    if (has_next) {
        _mm256_storeu_ps(p + at, add_small_rows8<0xF0, 0xCC, 0xAA>(v, _mm256_loadu_ps(p + count)));
    } else {
        // With nothing after them, lanes 4 ... 7 gain nothing at the first
        // stage, 6 and 7 nothing at the second and 7 nothing at the third.
        _mm256_storeu_ps(p + at, add_small_rows8<0x00, 0x0C, 0x2A>(v, _mm256_setzero_ps()));
    }
}

// The additions' path: the three last stages at once, eight lanes for rows
// of 8 and more, SSE2 below.
struct Avx2Path {
    static void add_small_rows(float* p, uint32_t count, bool has_next) {
        add_small_rows_avx2(p, count, has_next);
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

// Values per block of the depth-first order: with the factors they use, a
// block stays in the first-level data cache through its stages.
constexpr uint32_t kBlockValues = 4096;

// The butterfly stages with blocks of 2 * top_half values and narrower, on
// `size` values (a power of two from 16 on).
__attribute__((target("avx2"))) void butterfly_stages_avx2(float* p, const float* table,
                                                           uint32_t size, uint32_t top_half) {
    for (uint32_t half = top_half; half >= 8; half /= 2) {
        butterfly_stage_avx2(p, table, size, half);
    }
    butterfly_stage_half4_avx2(p, table, size);
    butterfly_stage_half2_avx2(p, table, size);
    butterfly_stage_half1_avx2(p, table, size);
}

}  // namespace

// Sizes are powers of two from 16 on. The stages run depth first: those whose
// blocks are wider than kBlockValues over the whole array, then all later ones
// block by block (the blocks are independent, so the values are the same).
// The additions go the same way (dct_recursive_additions_blocked).
void dct_transform_avx2(const FastDct* dct, float* values, int32_t scale) {
    const uint32_t size = dct->size;
    const float* table = dct->table;
    float* work = dct->scratch;
    first_stage_avx2(values, work, table, size);
    const uint32_t block = size < kBlockValues ? size : kBlockValues;
    uint32_t half = size / 4;
    for (; 2 * half > block; half /= 2) {
        butterfly_stage_avx2(work, table, size, half);
    }
    for (uint32_t start = 0; start < size; start += block) {
        butterfly_stages_avx2(work + start, table, block, half);
    }
    uint32_t done_stages = 0;
    if (dct->log2_size >= 6) {
        bit_reverse_copy_adding_avx2(work, values, dct->log2_size);
        done_stages = folded_addition_stages(dct->log2_size);
    } else {
        dct_bit_reverse_copy(work, values, size, dct->log2_size);
    }
    dct_recursive_additions_blocked<Avx2Path>(values, size, dct->log2_size, block, done_stages);
    dct_finish(values, size, scale);
}

void dct_add_rows_avx2(float* target, const float* source, uint32_t q) {
    add_rows_avx2(target, source, q);
}

#endif
