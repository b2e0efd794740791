// SPDX-License-Identifier: Apache-2.0
#include "engine/fast_dct.h"

#include <array>
#include <cmath>
#include <cstddef>

#include "platform/memory.h"
#include "platform/trigonometry.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define BRIVELSTONE_DCT_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Eight-lane loops for 64-bit x86, picked at run time; other builds keep the
// loops above.
#include <immintrin.h>
#define BRIVELSTONE_DCT_AVX2 1
#endif

// The vector paths compute exactly the scalar expressions, lane by lane: the
// same operations on the same values in the same precision, so the output
// bits do not depend on which path ran (the tests compare both against a
// step-by-step transform).

namespace {

// The angle unit is formed from this decimal rather than the library's pi so
// that every table entry comes from the same, documented rounding steps.
constexpr double kTablePi = 3.14159265358979;

// The difference half of a butterfly: evaluated in double and rounded to
// single once, when stored. (The sum half, a + b, needs no such care: double
// has more than twice single's precision, so rounding the double sum to single
// gives exactly the single-precision sum.)
inline float butterfly_difference(float a, float b, float factor) {
    return static_cast<float>((static_cast<double>(a) - static_cast<double>(b)) *
                              static_cast<double>(factor));
}

inline void butterfly(float* lower, float* upper, float factor) {
    const float a = *lower;
    const float b = *upper;
    *lower = a + b;
    *upper = butterfly_difference(a, b, factor);
}

#if defined(BRIVELSTONE_DCT_SSE2)
// Four butterflies: sums in single lanes, differences and products in double
// lanes with one rounding to single.
inline void butterfly4(__m128 a, __m128 b, __m128 c, __m128* sum, __m128* difference) {
    const __m128d low = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
    const __m128d high =
        _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))),
                   _mm_cvtps_pd(_mm_movehl_ps(c, c)));
    *sum = _mm_add_ps(a, b);
    *difference = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}
#endif

// First butterfly stage fused with the even/odd reorder: the reordered array
// would hold x[2i] at i and x[N - 1 - 2i] at N/2 + i.
void first_stage(const float* x, float* out, const float* table, uint32_t size) {
    const uint32_t half = size / 2;
    const float* factors = table + half;
    uint32_t i = 0;
#if defined(BRIVELSTONE_DCT_SSE2)
    for (; i + 4 <= half; i += 4) {
        // x[2i], x[2i + 2], x[2i + 4], x[2i + 6]
        const __m128 even = _mm_shuffle_ps(_mm_loadu_ps(x + 2 * i), _mm_loadu_ps(x + 2 * i + 4),
                                           _MM_SHUFFLE(2, 0, 2, 0));
        // x[N - 1 - 2i], x[N - 3 - 2i], x[N - 5 - 2i], x[N - 7 - 2i]
        const __m128 top = _mm_loadu_ps(x + size - 4 - 2 * i);
        const __m128 below = _mm_loadu_ps(x + size - 8 - 2 * i);
        const __m128 odd = _mm_shuffle_ps(top, below, _MM_SHUFFLE(1, 3, 1, 3));
        __m128 sum, difference;
        butterfly4(even, odd, _mm_loadu_ps(factors + i), &sum, &difference);
        _mm_storeu_ps(out + i, sum);
        _mm_storeu_ps(out + half + i, difference);
    }
#endif
    for (; i < half; ++i) {
        const float a = x[2 * i];
        const float b = x[size - 1 - 2 * i];
        out[i] = a + b;
        out[half + i] = butterfly_difference(a, b, factors[i]);
    }
}

// One later butterfly stage over blocks of 2 * half values.
void butterfly_stage(float* p, const float* table, uint32_t size, uint32_t half) {
    const float* factors = table + half;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        uint32_t i = 0;
#if defined(BRIVELSTONE_DCT_SSE2)
        for (; i + 4 <= half; i += 4) {
            __m128 sum, difference;
            butterfly4(_mm_loadu_ps(lower + i), _mm_loadu_ps(upper + i), _mm_loadu_ps(factors + i),
                       &sum, &difference);
            _mm_storeu_ps(lower + i, sum);
            _mm_storeu_ps(upper + i, difference);
        }
#endif
        for (; i < half; ++i) {
            butterfly(lower + i, upper + i, factors[i]);
        }
    }
}

#if defined(BRIVELSTONE_DCT_AVX2)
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

// butterfly_stage for half >= 8.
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

// The additions of recursive_additions for one t with q >= 8.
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

// butterfly_stage_half2 for size >= 16: four blocks of 4 at a time.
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

// butterfly_stage_half1 for size >= 16: eight pairs at a time.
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

bool processor_has_avx2() {
    return __builtin_cpu_supports("avx2");
}
#else
bool processor_has_avx2() {
    return false;
}
#endif

// The two last stages, blocks of 4 values (half 2) and of 2 values (half 1),
// where the butterflies of a block are neighbours: two blocks at a time.
void butterfly_stage_half2(float* p, const float* table, uint32_t size) {
    uint32_t start = 0;
#if defined(BRIVELSTONE_DCT_SSE2)
    const __m128 factors = _mm_set_ps(table[3], table[2], table[3], table[2]);
    for (; start + 8 <= size; start += 8) {
        const __m128 v = _mm_loadu_ps(p + start);      // a0 a1 b0 b1
        const __m128 w = _mm_loadu_ps(p + start + 4);  // a2 a3 b2 b3
        __m128 sum, difference;
        butterfly4(_mm_movelh_ps(v, w), _mm_movehl_ps(w, v), factors, &sum, &difference);
        _mm_storeu_ps(p + start, _mm_movelh_ps(sum, difference));
        _mm_storeu_ps(p + start + 4, _mm_movehl_ps(difference, sum));
    }
#endif
    for (; start < size; start += 4) {
        butterfly(p + start, p + start + 2, table[2]);
        butterfly(p + start + 1, p + start + 3, table[3]);
    }
}

void butterfly_stage_half1(float* p, const float* table, uint32_t size) {
    uint32_t start = 0;
#if defined(BRIVELSTONE_DCT_SSE2)
    const __m128 factors = _mm_set1_ps(table[1]);
    for (; start + 8 <= size; start += 8) {
        const __m128 v = _mm_loadu_ps(p + start);      // a0 b0 a1 b1
        const __m128 w = _mm_loadu_ps(p + start + 4);  // a2 b2 a3 b3
        __m128 sum, difference;
        butterfly4(_mm_shuffle_ps(v, w, _MM_SHUFFLE(2, 0, 2, 0)),
                   _mm_shuffle_ps(v, w, _MM_SHUFFLE(3, 1, 3, 1)), factors, &sum, &difference);
        _mm_storeu_ps(p + start, _mm_unpacklo_ps(sum, difference));
        _mm_storeu_ps(p + start + 4, _mm_unpackhi_ps(sum, difference));
    }
#endif
    for (; start < size; start += 2) {
        butterfly(p + start, p + start + 1, table[1]);
    }
}

// Bit reversal of the 8-bit numbers.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            r |= ((i >> bit) & 1u) << (7 - bit);
        }
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}();

// `value` with its low `bits` bits in reverse order (1 <= bits <= 24).
inline uint32_t reverse_bits(uint32_t value, uint32_t bits) {
    const uint32_t reversed = (uint32_t{kReversedBytes[value & 0xFFu]} << 24) |
                              (uint32_t{kReversedBytes[(value >> 8) & 0xFFu]} << 16) |
                              (uint32_t{kReversedBytes[(value >> 16) & 0xFFu]} << 8);
    return reversed >> (32 - bits);
}

inline uint32_t reverse4(uint32_t value) {
    return uint32_t{kReversedBytes[value]} >> 4;
}

// out[reverse(i)] = in[i] over L-bit indices. Writing straight to the
// reversed index would touch a new cache line with every value, at a
// power-of-two stride that maps them all to a few cache sets. Instead the
// index is split as i = (a, b, c) with 4-bit a and c: reverse(i) =
// (reverse(c), reverse(b), reverse(a)), so each 16 x 16 tile of a fixed b is
// read as 16 runs of 16 values, transposed locally and written as 16 runs.
void bit_reverse_copy(const float* in, float* out, uint32_t size, uint32_t log2_size) {
    if (log2_size < 8) {
        for (uint32_t i = 0; i < size; ++i) {
            out[kReversedBytes[i] >> (8 - log2_size)] = in[i];
        }
        return;
    }
    const uint32_t middle_bits = log2_size - 8;
    const uint32_t high_shift = log2_size - 4;
    float tile[16][16];
    for (uint32_t b = 0; b < (uint32_t{1} << middle_bits); ++b) {
        const uint32_t reversed_b = middle_bits == 0 ? 0 : reverse_bits(b, middle_bits);
        for (uint32_t a = 0; a < 16; ++a) {
            const float* run = in + ((static_cast<size_t>(a) << high_shift) | (b << 4));
            for (uint32_t c = 0; c < 16; ++c) {
                tile[c][reverse4(a)] = run[c];
            }
        }
        for (uint32_t c = 0; c < 16; ++c) {
            float* run =
                out + ((static_cast<size_t>(reverse4(c)) << high_shift) | (reversed_b << 4));
            for (uint32_t a = 0; a < 16; ++a) {
                run[a] = tile[c][a];
            }
        }
    }
}

// The recursive additions that complete the odd-indexed outputs. Within a
// stage every addition reads the old value of the element the next t updates,
// so running i inside t (contiguous, for vectorising) gives the same sums as
// the t-inside-i order. Sums of two singles need no double step (see above).
void recursive_additions(float* p, uint32_t size, uint32_t log2_size, [[maybe_unused]] bool wide) {
    uint32_t e = 2;
    uint32_t q = size / 4;
    uint32_t h = size / 2;
    for (uint32_t stage = 1; stage < log2_size; ++stage) {
        if (q >= 4) {
            for (uint32_t t = 0; t + 1 < e; ++t) {
                float* target = p + q + static_cast<size_t>(t) * h;
                const float* source = target + h;
                uint32_t i = 0;
#if defined(BRIVELSTONE_DCT_AVX2)
                if (wide && q >= 8) {
                    // q is a power of two, so the eight-lane loop covers it all.
                    add_rows_avx2(target, source, q);
                    i = q;
                }
#endif
#if defined(BRIVELSTONE_DCT_SSE2)
                for (; i + 4 <= q; i += 4) {
                    _mm_storeu_ps(target + i,
                                  _mm_add_ps(_mm_loadu_ps(target + i), _mm_loadu_ps(source + i)));
                }
#endif
                for (; i < q; ++i) {
                    target[i] += source[i];
                }
            }
        } else {
            // q is 2 or 1 (h = 2q): in each block of 2h values the upper q of
            // the lower half gain the matching values one block on.
            uint32_t t = 0;
#if defined(BRIVELSTONE_DCT_SSE2)
            if (q == 2) {
                // Blocks of 4: p[4t + 2, 3] += p[4t + 6, 7].
                for (; t + 2 < e; ++t) {
                    float* block = p + 4 * static_cast<size_t>(t);
                    const __m128 v = _mm_loadu_ps(block);
                    const __m128 sum = _mm_add_ps(v, _mm_loadu_ps(block + 4));
                    _mm_storeu_ps(block, _mm_shuffle_ps(v, sum, _MM_SHUFFLE(3, 2, 1, 0)));
                }
            } else {
                // Pairs: p[2t + 1] += p[2t + 3], two pairs at a time.
                for (; t + 3 < e; t += 2) {
                    float* block = p + 2 * static_cast<size_t>(t);
                    const __m128 v = _mm_loadu_ps(block);
                    const __m128 sum = _mm_add_ps(v, _mm_loadu_ps(block + 2));
                    const __m128 mixed = _mm_shuffle_ps(v, sum, _MM_SHUFFLE(3, 1, 2, 0));
                    _mm_storeu_ps(block, _mm_shuffle_ps(mixed, mixed, _MM_SHUFFLE(3, 1, 2, 0)));
                }
            }
#endif
            for (; t + 1 < e; ++t) {
                float* target = p + q + static_cast<size_t>(t) * h;
                for (uint32_t i = 0; i < q; ++i) {
                    target[i] += target[h + i];
                }
            }
        }
        e *= 2;
        q /= 2;
        h /= 2;
    }
}

}  // namespace

namespace {

FastDct* create_dct(uint32_t log2_size, bool allow_wide) {
    if (log2_size == 0 || log2_size > FAST_DCT_MAX_LOG2_SIZE) {
        return nullptr;
    }
    FastDct* dct = mem_alloc_n<FastDct>(1);
    if (dct == nullptr) {
        return nullptr;
    }
    const uint32_t size = uint32_t{1} << log2_size;
    dct->log2_size = log2_size;
    dct->size = size;
    dct->wide = allow_wide && processor_has_avx2();
    // With the AVX2 loops the factors widened to double follow the table in
    // its block (4N bytes keep them 8-byte aligned).
    const size_t table_bytes =
        size_t{size} * sizeof(float) + (dct->wide ? size_t{size} * sizeof(double) : 0);
    dct->table = static_cast<float*>(mem_alloc(table_bytes));
    dct->wide_table = nullptr;
    dct->scratch = mem_alloc_n<float>(size);
    if (dct->table == nullptr || dct->scratch == nullptr) {
        fast_dct_destroy(dct);
        return nullptr;
    }

    // The angle numerators as exact integers, level by level, in the scratch
    // array: t[N/2 + j] = 4j + 1, and each smaller level s scales them by N/2s.
    float* t = dct->scratch;
    const uint32_t half = size / 2;
    for (uint32_t j = 0; j < half; ++j) {
        t[half + j] = static_cast<float>(4 * j + 1);
    }
    for (uint32_t s = 1; s < half; s *= 2) {
        const float h = static_cast<float>(size / (2 * s));
        for (uint32_t j = 0; j < s; ++j) {
            t[s + j] = h * t[half + j];
        }
    }
    const double g = kTablePi / (2.0 * static_cast<double>(size));
    for (uint32_t i = 1; i < size; ++i) {
        dct->table[i] = static_cast<float>(1.0 / (2.0 * trig_cos(static_cast<double>(t[i]) * g)));
    }
    dct->table[0] = 0.0f;
    if (dct->wide) {
        dct->wide_table = reinterpret_cast<double*>(dct->table + size);
        for (uint32_t i = 0; i < size; ++i) {
            dct->wide_table[i] = static_cast<double>(dct->table[i]);
        }
    }
    return dct;
}

// The optional 2/N scale and the sqrt(1/2) of coefficient 0.
void finish(float* values, uint32_t size, int32_t scale) {
    if (scale != 0) {
        const float factor = static_cast<float>(2.0 / static_cast<double>(size));
        for (uint32_t i = 0; i < size; ++i) {
            values[i] *= factor;
        }
    }
    values[0] = static_cast<float>(static_cast<double>(values[0]) * (1.0 / std::sqrt(2.0)));
}

}  // namespace

FastDct* fast_dct_create(uint32_t log2_size) {
    return create_dct(log2_size, true);
}

FastDct* fast_dct_create_portable(uint32_t log2_size) {
    return create_dct(log2_size, false);
}

void fast_dct_destroy(FastDct* dct) {
    if (dct == nullptr) {
        return;
    }
    mem_free(dct->table);
    mem_free(dct->scratch);
    mem_free(dct);
}

void fast_dct_transform(FastDct* dct, float* values, int32_t scale) {
    if (dct == nullptr || values == nullptr) {
        return;
    }
    const uint32_t size = dct->size;
    float* work = dct->scratch;
#if defined(BRIVELSTONE_DCT_AVX2)
    // Sizes are powers of two: from 16 on, the eight-lane loops cover each
    // stage completely.
    if (dct->wide && size >= 16) {
        first_stage_avx2(values, work, dct->wide_table, size);
        for (uint32_t half = size / 4; half >= 8; half /= 2) {
            butterfly_stage_avx2(work, dct->wide_table, size, half);
        }
        butterfly_stage(work, dct->table, size, 4);
        butterfly_stage_half2_avx2(work, dct->wide_table, size);
        butterfly_stage_half1_avx2(work, dct->wide_table, size);
        bit_reverse_copy(work, values, size, dct->log2_size);
        recursive_additions(values, size, dct->log2_size, true);
        finish(values, size, scale);
        return;
    }
#endif
    first_stage(values, work, dct->table, size);
    for (uint32_t half = size / 4; half >= 4; half /= 2) {
        butterfly_stage(work, dct->table, size, half);
    }
    if (size >= 8) {
        butterfly_stage_half2(work, dct->table, size);
    }
    if (size >= 4) {
        butterfly_stage_half1(work, dct->table, size);
    }
    bit_reverse_copy(work, values, size, dct->log2_size);
    recursive_additions(values, size, dct->log2_size, false);
    finish(values, size, scale);
}
