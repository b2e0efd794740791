// SPDX-License-Identifier: Apache-2.0
// The stages of the fast DCT and the one order they run in. Each path (the
// portable loops in fast_dct_portable.cpp, SSE2 in fast_dct_sse2.cpp, AVX2 in
// fast_dct_avx2.cpp) computes exactly the scalar expressions, lane by lane:
// the same operations on the same values in the same precision, so the output
// bits do not depend on which path ran (the tests compare them against a
// step-by-step transform). fast_dct_transform picks the path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/fast_dct.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define BRIVELSTONE_DCT_SSE2 1
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Eight- and sixteen-lane loops for 64-bit x86, picked at run time.
#define BRIVELSTONE_DCT_AVX2 1
#endif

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

// The portable loops, from element (or block) `from` on, so that a vector path
// finishes what its lanes leave over with them.
// First butterfly stage fused with the even/odd reorder: the reordered array
// would hold x[2i] at i and x[N - 1 - 2i] at N/2 + i.
void dct_first_stage(const float* x, float* out, const float* table, uint32_t size, uint32_t from);
// The butterflies i = from ... half - 1 of one block of 2 * half values.
void dct_butterfly_rows(float* lower, float* upper, const float* factors, uint32_t from,
                        uint32_t half);
// The two last stages, blocks of 4 values (half 2) and of 2 values (half 1),
// from value `from` (a multiple of the block) on.
void dct_stage_half2(float* p, const float* table, uint32_t size, uint32_t from);
void dct_stage_half1(float* p, const float* table, uint32_t size, uint32_t from);
// target[i] += source[i] for i = from ... q - 1.
void dct_add_rows(float* target, const float* source, uint32_t from, uint32_t q);
// For q = 2 or 1 (h = 2q) and t = from ... e - 2: in block t of 2h values the
// upper q of the lower half gain the matching values one block on.
void dct_add_neighbours(float* p, uint32_t q, uint32_t e, uint32_t from);

// out[reverse(i)] = in[i] over log2_size-bit indices.
void dct_bit_reverse_copy(const float* in, float* out, uint32_t size, uint32_t log2_size);
// `value` with its low `bits` bits in reverse order (1 <= bits <= 24).
uint32_t dct_reverse_bits(uint32_t value, uint32_t bits);
// The optional 2/N scale and the sqrt(1/2) of coefficient 0.
void dct_finish(float* values, uint32_t size, int32_t scale);

// The recursive additions that complete the odd-indexed outputs. Within a
// stage every addition reads the old value of the element the next t updates,
// so running i inside t (contiguous, for vectorising) gives the same sums as
// the t-inside-i order. Sums of two singles need no double step (see above).
template <typename Path>
void dct_recursive_additions(float* p, uint32_t size, uint32_t log2_size) {
    uint32_t e = 2;
    uint32_t q = size / 4;
    uint32_t h = size / 2;
    for (uint32_t stage = 1; stage < log2_size; ++stage) {
        // A path that adds a whole stage of short rows at once does so.
        bool done = false;
        if constexpr (requires { Path::add_short_rows(p, size, q); }) {
            if (q < Path::kLongRow && size >= 32) {
                Path::add_short_rows(p, size, q);
                done = true;
            }
        }
        if (done) {
        } else if (q >= 4) {
            for (uint32_t t = 0; t + 1 < e; ++t) {
                float* target = p + q + static_cast<size_t>(t) * h;
                Path::add_rows(target, target + h, q);
            }
        } else {
            Path::add_neighbours(p, q, e);
        }
        e *= 2;
        q /= 2;
        h /= 2;
    }
}

// dct_recursive_additions run depth first, for paths that want their values
// to stay in the first-level cache: the stages whose blocks of h values are
// wider than `block` (a power of two up to `size`) over the whole array, then
// every later stage on one block of `block` values after another, in
// ascending order. The sums are the same: a stage's rows that reach into the
// next block read there values that only that stage and later ones change,
// and the next block has not been visited yet; no block is read again once
// its own stages are done. Stages 1 ... done_stages have run already (the
// caller folded them into the bit-reversed copy).
template <typename Path>
void dct_recursive_additions_blocked(float* p, uint32_t size, uint32_t log2_size, uint32_t block,
                                     uint32_t done_stages) {
    uint32_t e = 2;
    uint32_t q = size / 4;
    uint32_t h = size / 2;
    uint32_t stage = 1;
    for (; stage <= done_stages; ++stage) {
        e *= 2;
        q /= 2;
        h /= 2;
    }
    for (; stage < log2_size && h > block; ++stage) {
        for (uint32_t t = 0; t + 1 < e; ++t) {
            float* target = p + q + static_cast<size_t>(t) * h;
            Path::add_rows(target, target + h, q);
        }
        e *= 2;
        q /= 2;
        h /= 2;
    }
    for (uint32_t start = 0; start < size; start += block) {
        uint32_t block_e = e;
        uint32_t block_q = q;
        uint32_t block_h = h;
        for (uint32_t s = stage; s < log2_size; ++s) {
            // A path that adds the stages of rows of 4, 2 and 1 values in one
            // pass does so; the block's last values then read the next
            // block's first ones, which none of its stages has changed yet.
            if constexpr (requires { Path::add_small_rows(p, block, true); }) {
                if (block_q == 4) {
                    Path::add_small_rows(p + start, block, start + block < size);
                    break;
                }
            }
            // Rows t = first ... end - 1 start in this block; the last row of
            // the array (t = e - 1) has no next one.
            const uint32_t first = start / block_h;
            const uint32_t in_block = first + block / block_h;
            const uint32_t end = in_block < block_e - 1 ? in_block : block_e - 1;
            if (end > first) {
                if (block_q >= 4) {
                    for (uint32_t t = first; t < end; ++t) {
                        float* target = p + block_q + static_cast<size_t>(t) * block_h;
                        Path::add_rows(target, target + block_h, block_q);
                    }
                } else {
                    Path::add_neighbours(p + static_cast<size_t>(first) * block_h, block_q,
                                         end - first + 1);
                }
            }
            block_e *= 2;
            block_q /= 2;
            block_h /= 2;
        }
    }
}

// The whole transform along one path: the butterfly stages into the scratch
// array, the bit-reversed copy back, the recursive additions and the finish.
template <typename Path>
void dct_run(const FastDct* dct, float* values, int32_t scale) {
    const uint32_t size = dct->size;
    float* work = dct->scratch;
    Path::first_stage(values, work, dct);
    for (uint32_t half = size / 4; half >= 4; half /= 2) {
        // A path that can run two stages in one pass over the values (the
        // same butterflies, each on its inputs' final values) does so.
        if constexpr (requires { Path::butterfly_stage_pair(work, dct, half); }) {
            if (half >= Path::kSmallestPairedHalf) {
                Path::butterfly_stage_pair(work, dct, half);
                half /= 2;
                continue;
            }
        }
        Path::butterfly_stage(work, dct, half);
    }
    if (size >= 8) {
        Path::stage_half2(work, dct);
    }
    if (size >= 4) {
        Path::stage_half1(work, dct);
    }
    Path::bit_reverse_copy(work, values, dct);
    dct_recursive_additions<Path>(values, size, dct->log2_size);
    dct_finish(values, size, scale);
}

// The paths. The portable one exists everywhere.
void dct_transform_portable(const FastDct* dct, float* values, int32_t scale);
#if defined(BRIVELSTONE_DCT_SSE2)
void dct_transform_sse2(const FastDct* dct, float* values, int32_t scale);
// target[i] += source[i] for i < q, four at a time; inline, as the additions
// call it once for every row.
inline void dct_add_rows_sse2(float* target, const float* source, uint32_t q) {
    uint32_t i = 0;
    for (; i + 4 <= q; i += 4) {
        _mm_storeu_ps(target + i, _mm_add_ps(_mm_loadu_ps(target + i), _mm_loadu_ps(source + i)));
    }
    if (i < q) {
        dct_add_rows(target, source, i, q);
    }
}
// One later butterfly stage over blocks of 2 * half values (half >= 4).
void dct_butterfly_stage_sse2(float* p, const float* table, uint32_t size, uint32_t half);
void dct_add_neighbours_sse2(float* p, uint32_t q, uint32_t e);
#endif
#if defined(BRIVELSTONE_DCT_AVX2)
// For sizes from 16 on, on processors with AVX2 (dct->wide).
void dct_transform_avx2(const FastDct* dct, float* values, int32_t scale);
// For sizes from 32 on, on processors with AVX-512 (dct->widest).
void dct_transform_avx512(const FastDct* dct, float* values, int32_t scale);
// The AVX2 additions, which the AVX-512 path uses for rows of eight.
void dct_add_rows_avx2(float* target, const float* source, uint32_t q);
#endif
