// SPDX-License-Identifier: Apache-2.0
// The SSE2 loops of the fast DCT: four butterflies at a time, the factors in
// single lanes widened to double for the differences.
#include "engine/fast_dct_stages.h"

#if defined(BRIVELSTONE_DCT_SSE2)

#include <emmintrin.h>

#include <cstddef>

namespace {

// Four butterflies: sums in single lanes, differences and products in double
// lanes with one rounding to single.
inline void butterfly4(__m128 a, __m128 b, __m128 c, __m128* sum, __m128* difference) {
    // The conversion widens only lanes 0 and 1, so lanes 2 and 3 are moved down and handled apart.
    // Subtraction and product stay in double as in butterfly_difference; single-precision steps
    // could change the last bits against the scalar loops.
    const __m128d low = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
    const __m128d high =
        _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))),
                   _mm_cvtps_pd(_mm_movehl_ps(c, c)));
    *sum = _mm_add_ps(a, b);
    *difference = _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// For N = 8 the single pass pairs x[0], x[2], x[4], x[6] with x[7], x[5], x[3], x[1]. Below that
// size no vector pass runs and dct_first_stage does all the work.
void first_stage_sse2(const float* x, float* out, const float* table, uint32_t size) {
    const uint32_t half = size / 2;
    const float* factors = table + half;
    uint32_t i = 0;
    for (; i + 4 <= half; i += 4) {
        // x[2i], x[2i + 2], x[2i + 4], x[2i + 6]
        const __m128 even = _mm_shuffle_ps(_mm_loadu_ps(x + 2 * i), _mm_loadu_ps(x + 2 * i + 4),
                                           _MM_SHUFFLE(2, 0, 2, 0));
        // x[N - 1 - 2i], x[N - 3 - 2i], x[N - 5 - 2i], x[N - 7 - 2i]
        const __m128 top = _mm_loadu_ps(x + size - 4 - 2 * i);
        // The loop condition gives 2i + 8 <= N, so this load cannot start before x[0]: for N = 16
        // and i = 4 it starts at 16 - 8 - 8 = 0.
        const __m128 below = _mm_loadu_ps(x + size - 8 - 2 * i);
        // Takes lanes 3 and 1 of each load, which reverses the order, so lane k holds the partner
        // of x[2(i + k)].
        const __m128 odd = _mm_shuffle_ps(top, below, _MM_SHUFFLE(1, 3, 1, 3));
        __m128 sum, difference;
        butterfly4(even, odd, _mm_loadu_ps(factors + i), &sum, &difference);
        _mm_storeu_ps(out + i, sum);
        _mm_storeu_ps(out + half + i, difference);
    }
    dct_first_stage(x, out, table, size, i);
}

// Two blocks of 4 at a time.
void stage_half2_sse2(float* p, const float* table, uint32_t size) {
    uint32_t start = 0;
    // _mm_set_ps takes the highest lane first, so lanes 0 to 3 hold table[2], table[3], table[2],
    // table[3], one pair for each block.
    const __m128 factors = _mm_set_ps(table[3], table[2], table[3], table[2]);
    for (; start + 8 <= size; start += 8) {
        const __m128 v = _mm_loadu_ps(p + start);      // a0 a1 b0 b1
        const __m128 w = _mm_loadu_ps(p + start + 4);  // a2 a3 b2 b3
        __m128 sum, difference;
        // Gathers a0 a1 a2 a3 and b0 b1 b2 b3. _mm_movehl_ps fills its low lanes from the second
        // argument, hence w before v.
        butterfly4(_mm_movelh_ps(v, w), _mm_movehl_ps(w, v), factors, &sum, &difference);
        _mm_storeu_ps(p + start, _mm_movelh_ps(sum, difference));
        // The swapped arguments put sums 2 and 3 below differences 2 and 3, the same layout as the
        // first block.
        _mm_storeu_ps(p + start + 4, _mm_movehl_ps(difference, sum));
    }
    dct_stage_half2(p, table, size, start);
}

// Four pairs at a time.
void stage_half1_sse2(float* p, const float* table, uint32_t size) {
    uint32_t start = 0;
    const __m128 factors = _mm_set1_ps(table[1]);
    for (; start + 8 <= size; start += 8) {
        const __m128 v = _mm_loadu_ps(p + start);      // a0 b0 a1 b1
        const __m128 w = _mm_loadu_ps(p + start + 4);  // a2 b2 a3 b3
        __m128 sum, difference;
        butterfly4(_mm_shuffle_ps(v, w, _MM_SHUFFLE(2, 0, 2, 0)),
                   _mm_shuffle_ps(v, w, _MM_SHUFFLE(3, 1, 3, 1)), factors, &sum, &difference);
        // Interleaving gives s0 d0 s1 d1 here and s2 d2 s3 d3 below, so sums and differences
        // return to the places of their inputs.
        _mm_storeu_ps(p + start, _mm_unpacklo_ps(sum, difference));
        _mm_storeu_ps(p + start + 4, _mm_unpackhi_ps(sum, difference));
    }
    // A transform of 4 values has no group of 8, so its whole stage runs here from start = 0.
    dct_stage_half1(p, table, size, start);
}

// Having neither butterfly_stage_pair nor add_short_rows, this path makes dct_run do one butterfly
// stage per pass and the plain row additions.
struct Sse2Path {
    static void bit_reverse_copy(const float* in, float* out, const FastDct* dct) {
        dct_bit_reverse_copy(in, out, dct->size, dct->log2_size);
    }
    static void first_stage(const float* x, float* out, const FastDct* dct) {
        first_stage_sse2(x, out, dct->table, dct->size);
    }
    static void butterfly_stage(float* p, const FastDct* dct, uint32_t half) {
        dct_butterfly_stage_sse2(p, dct->table, dct->size, half);
    }
    static void stage_half2(float* p, const FastDct* dct) {
        stage_half2_sse2(p, dct->table, dct->size);
    }
    static void stage_half1(float* p, const FastDct* dct) {
        stage_half1_sse2(p, dct->table, dct->size);
    }
    static void add_rows(float* target, const float* source, uint32_t q) {
        dct_add_rows_sse2(target, source, q);
    }
    static void add_neighbours(float* p, uint32_t q, uint32_t e) {
        dct_add_neighbours_sse2(p, q, e);
    }
};

}  // namespace

void dct_butterfly_stage_sse2(float* p, const float* table, uint32_t size, uint32_t half) {
    const float* factors = table + half;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        uint32_t i = 0;
        // Both inputs are loaded before either store, so the stage can run in place.
        for (; i + 4 <= half; i += 4) {
            __m128 sum, difference;
            butterfly4(_mm_loadu_ps(lower + i), _mm_loadu_ps(upper + i), _mm_loadu_ps(factors + i),
                       &sum, &difference);
            _mm_storeu_ps(lower + i, sum);
            _mm_storeu_ps(upper + i, difference);
        }
        if (i < half) {  // only for blocks narrower than four lanes
            dct_butterfly_rows(lower, upper, factors, i, half);
        }
    }
}

void dct_add_neighbours_sse2(float* p, uint32_t q, uint32_t e) {
    uint32_t t = 0;
    if (q == 2) {
        // Blocks of 4: p[4t + 2, 3] += p[4t + 6, 7].
        for (; t + 2 < e; ++t) {
            float* block = p + 4 * static_cast<size_t>(t);
            const __m128 v = _mm_loadu_ps(block);
            const __m128 sum = _mm_add_ps(v, _mm_loadu_ps(block + 4));
            // Keeps lanes 0 and 1 of v and takes lanes 2 and 3 from the sum, so the lower half of
            // the block is written back unchanged.
            _mm_storeu_ps(block, _mm_shuffle_ps(v, sum, _MM_SHUFFLE(3, 2, 1, 0)));
        }
    } else {
        // Pairs: p[2t + 1] += p[2t + 3], two pairs at a time.
        for (; t + 3 < e; t += 2) {
            float* block = p + 2 * static_cast<size_t>(t);
            const __m128 v = _mm_loadu_ps(block);
            const __m128 sum = _mm_add_ps(v, _mm_loadu_ps(block + 2));
            const __m128 mixed = _mm_shuffle_ps(v, sum, _MM_SHUFFLE(3, 1, 2, 0));
            // Turns v0 v2 s1 s3 into v0 s1 v2 s3. Lane 1 of the sum used the old p[2t + 3], loaded
            // before this store, just as the scalar order does.
            _mm_storeu_ps(block, _mm_shuffle_ps(mixed, mixed, _MM_SHUFFLE(3, 1, 2, 0)));
        }
    }
    // For q = 2 this does the last step, t = e - 2. For q = 1 and e = 4 the vector pass covers t =
    // 0 and 1, and p[5] += p[7] is left for here.
    dct_add_neighbours(p, q, e, t);
}

void dct_transform_sse2(const FastDct* dct, float* values, int32_t scale) {
    dct_run<Sse2Path>(dct, values, scale);
}

#endif
