// SPDX-License-Identifier: Apache-2.0
// The 8 x 8 transpose of doubles in AVX-512 that the resampler's AVX-512
// kernels share. Included only by files built for 64-bit x86.
#pragma once

#include <immintrin.h>

#include <cstdint>

// In place: vector t of the result holds lane t of every input vector,
// input vector i's in lane i.
__attribute__((target("avx512f"))) inline void transpose8(__m512d p[8]) {
    const __m512i low_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    __m512d a[8];
    for (uint32_t i = 0; i < 8; i += 2) {
        a[i] = _mm512_unpacklo_pd(p[i], p[i + 1]);      // lanes 0 2 4 6 of i, i + 1
        a[i + 1] = _mm512_unpackhi_pd(p[i], p[i + 1]);  // lanes 1 3 5 7
    }
    __m512d c[8];
    for (uint32_t half = 0; half < 8; half += 4) {
        // Inputs half ... half + 3, lanes (0, 4), (2, 6), (1, 5), (3, 7).
        c[half] = _mm512_permutex2var_pd(a[half], low_pairs, a[half + 2]);
        c[half + 1] = _mm512_permutex2var_pd(a[half], high_pairs, a[half + 2]);
        c[half + 2] = _mm512_permutex2var_pd(a[half + 1], low_pairs, a[half + 3]);
        c[half + 3] = _mm512_permutex2var_pd(a[half + 1], high_pairs, a[half + 3]);
    }
    p[0] = _mm512_shuffle_f64x2(c[0], c[4], 0x44);
    p[4] = _mm512_shuffle_f64x2(c[0], c[4], 0xEE);
    p[2] = _mm512_shuffle_f64x2(c[1], c[5], 0x44);
    p[6] = _mm512_shuffle_f64x2(c[1], c[5], 0xEE);
    p[1] = _mm512_shuffle_f64x2(c[2], c[6], 0x44);
    p[5] = _mm512_shuffle_f64x2(c[2], c[6], 0xEE);
    p[3] = _mm512_shuffle_f64x2(c[3], c[7], 0x44);
    p[7] = _mm512_shuffle_f64x2(c[3], c[7], 0xEE);
}

