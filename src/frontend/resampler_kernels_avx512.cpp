// SPDX-License-Identifier: Apache-2.0
// The AVX-512 kernels, compiled for 64-bit x86 with the target attribute so
// that the rest of the module keeps the baseline instruction set; they run
// only where resampler_pick_kernels found AVX-512.
#include "frontend/resampler_kernels.h"

#if BRIVELSTONE_RESAMPLER_AVX2

#include <immintrin.h>

#include "platform/avx512_intrinsics_warnings.h"

#define BRIVELSTONE_AVX512 __attribute__((target("avx512f")))

BRIVELSTONE_AVX512_CODE_BEGIN

namespace {

// The 8 x 8 transpose of the products: vector t of the result holds tap m + t
// of every output, output i in lane i.
BRIVELSTONE_AVX512 inline void transpose8(__m512d p[8]) {
    const __m512i low_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i high_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    __m512d a[8];
    for (uint32_t i = 0; i < 8; i += 2) {
        a[i] = _mm512_unpacklo_pd(p[i], p[i + 1]);      // taps 0 2 4 6 of i, i + 1
        a[i + 1] = _mm512_unpackhi_pd(p[i], p[i + 1]);  // taps 1 3 5 7
    }
    __m512d c[8];
    for (uint32_t half = 0; half < 8; half += 4) {
        // Outputs half ... half + 3, taps (0, 4), (2, 6), (1, 5), (3, 7).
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

// The products of eight outputs' branch entries and window samples for taps
// m ... m + 7 (exact in double), transposed: vector t holds tap m + t.
template <bool one_branch>
BRIVELSTONE_AVX512 inline void tap_products(const double* const* rows, const float* const* oldest,
                                            uint32_t m, __m512d p[8]) {
    for (uint32_t i = 0; i < 8; ++i) {
        const double* row = rows[one_branch ? 0 : i];
        p[i] = _mm512_mul_pd(_mm512_loadu_pd(row + m),
                             _mm512_cvtps_pd(_mm256_loadu_ps(oldest[i] + m)));
    }
    transpose8(p);
}

// As tap_products for the first `taps` (below eight) taps alone, read under
// a mask; the other vectors are zero.
template <bool one_branch>
BRIVELSTONE_AVX512 inline void first_tap_products(const double* const* rows,
                                                  const float* const* oldest, uint32_t taps,
                                                  __m512d p[8]) {
    const auto lanes = static_cast<__mmask8>((1u << taps) - 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const double* row = rows[one_branch ? 0 : i];
        const __m256 samples = _mm512_castps512_ps256(_mm512_maskz_loadu_ps(lanes, oldest[i]));
        p[i] = _mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, row), _mm512_cvtps_pd(samples));
    }
    transpose8(p);
}

// WIDE_BLOCK (sixteen) outputs, one per lane of two vectors: for each block of
// eight taps m ... m + 7 the transposed products are added to the sums for
// m + 7 down to m (ascending j). Taps left over below a multiple of eight are
// added last in the same way, again in ascending j. Each lane is one output's own
// sum in its own order, so the results are those of the scalar kernels to the
// bit; the two vectors' chains of additions run side by side.
template <bool one_branch>
BRIVELSTONE_AVX512 inline void wide_block(const double* const* rows, const float* const* oldest,
                                          uint32_t taps_per_phase, float* output) {
    static_assert(WIDE_BLOCK == 16, "one lane per output");
    __m512d low = _mm512_setzero_pd();
    __m512d high = _mm512_setzero_pd();
    uint32_t m = taps_per_phase;
    while (m >= 8) {
        m -= 8;
        __m512d p[8];
        __m512d q[8];
        tap_products<one_branch>(rows, oldest, m, p);
        tap_products<one_branch>(rows + 8, oldest + 8, m, q);
        for (uint32_t t = 8; t-- > 0;) {
            low = _mm512_add_pd(low, p[t]);
            high = _mm512_add_pd(high, q[t]);
        }
    }
    if (m > 0) {
        __m512d p[8];
        __m512d q[8];
        first_tap_products<one_branch>(rows, oldest, m, p);
        first_tap_products<one_branch>(rows + 8, oldest + 8, m, q);
        for (uint32_t t = m; t-- > 0;) {
            low = _mm512_add_pd(low, p[t]);
            high = _mm512_add_pd(high, q[t]);
        }
    }
    _mm256_storeu_ps(output, _mm512_cvtpd_ps(low));
    _mm256_storeu_ps(output + 8, _mm512_cvtpd_ps(high));
}

// `Vectors` vectors of eight outputs from output `first` of the run on: for
// every tap, from the newest (j = 0, m = N-1) down, one broadcast coefficient
// times eight neighbouring plane entries, added to eight outputs' own sums.
// Same sums, same order, as the scalar kernels.
template <uint32_t Vectors>
BRIVELSTONE_AVX512 inline void plane_pass(const double* row, uint32_t taps, uint32_t down,
                                          const double* planes, size_t plane_stride, size_t first,
                                          float* output) {
    __m512d sums[Vectors];
    for (uint32_t v = 0; v < Vectors; ++v) {
        sums[v] = _mm512_setzero_pd();
    }
    // Sample m of output i is plane m mod M, entry i + m div M.
    uint32_t m_plane = (taps - 1) % down;
    size_t m_at = (taps - 1) / down;
    for (uint32_t m = taps; m-- > 0;) {
        const __m512d h = _mm512_set1_pd(row[m]);
        const double* x = planes + m_plane * plane_stride + first + m_at;
        for (uint32_t v = 0; v < Vectors; ++v) {
            sums[v] = _mm512_add_pd(sums[v], _mm512_mul_pd(h, _mm512_loadu_pd(x + 8 * v)));
        }
        if (m_plane == 0) {
            m_plane = down - 1;
            --m_at;
        } else {
            --m_plane;
        }
    }
    for (uint32_t v = 0; v < Vectors; ++v) {
        _mm256_storeu_ps(output + first + 8 * v, _mm512_cvtpd_ps(sums[v]));
    }
}

}  // namespace

BRIVELSTONE_AVX512 void wide_block_avx512(const double* const* rows, const float* const* oldest,
                                          uint32_t taps_per_phase, float* output) {
    wide_block<false>(rows, oldest, taps_per_phase, output);
}

BRIVELSTONE_AVX512 void wide_block_one_branch_avx512(const double* const* rows,
                                                     const float* const* oldest,
                                                     uint32_t taps_per_phase, float* output) {
    wide_block<true>(rows, oldest, taps_per_phase, output);
}

namespace {

// Sixteen entries of each of the M planes (M = 4 or 2) from 16 M samples:
// plane r takes samples r, r + M, r + 2M, ... widened to double.
template <uint32_t M>
BRIVELSTONE_AVX512 size_t fill_planes_by_vectors(const float* oldest, size_t samples,
                                                 double* planes, size_t plane_stride) {
    static_assert(M == 4 || M == 2, "the decimators with plane kernels of whole vectors");
    size_t t = 0;
    size_t at = 0;
    for (; t + 16 * M <= samples; t += 16 * M, at += 16) {
        __m512 v[M];
        for (uint32_t j = 0; j < M; ++j) {
            v[j] = _mm512_loadu_ps(oldest + t + 16 * j);
        }
        for (uint32_t r = 0; r < M; ++r) {
            __m512 plane;
            if constexpr (M == 2) {
                // Lanes r, r + 2, ... of the 32 values.
                const __m512i lanes =
                    _mm512_setr_epi32(static_cast<int32_t>(r), static_cast<int32_t>(r + 2),
                                      static_cast<int32_t>(r + 4), static_cast<int32_t>(r + 6),
                                      static_cast<int32_t>(r + 8), static_cast<int32_t>(r + 10),
                                      static_cast<int32_t>(r + 12), static_cast<int32_t>(r + 14),
                                      static_cast<int32_t>(r + 16), static_cast<int32_t>(r + 18),
                                      static_cast<int32_t>(r + 20), static_cast<int32_t>(r + 22),
                                      static_cast<int32_t>(r + 24), static_cast<int32_t>(r + 26),
                                      static_cast<int32_t>(r + 28), static_cast<int32_t>(r + 30));
                plane = _mm512_permutex2var_ps(v[0], lanes, v[1]);
            } else {
                // Lanes r, r + 4, ... of each pair of vectors, then the halves joined.
                const __m512i lanes =
                    _mm512_setr_epi32(static_cast<int32_t>(r), static_cast<int32_t>(r + 4),
                                      static_cast<int32_t>(r + 8), static_cast<int32_t>(r + 12),
                                      static_cast<int32_t>(r + 16), static_cast<int32_t>(r + 20),
                                      static_cast<int32_t>(r + 24), static_cast<int32_t>(r + 28), 0,
                                      0, 0, 0, 0, 0, 0, 0);
                const __m512 low = _mm512_permutex2var_ps(v[0], lanes, v[1]);
                const __m512 high = _mm512_permutex2var_ps(v[2], lanes, v[3]);
                plane = _mm512_shuffle_f32x4(low, high, 0x44);
            }
            double* entries = planes + r * plane_stride + at;
            _mm512_storeu_pd(entries, _mm512_cvtps_pd(_mm512_castps512_ps256(plane)));
            _mm512_storeu_pd(entries + 8, _mm512_cvtps_pd(_mm256_castpd_ps(
                                              _mm512_extractf64x4_pd(_mm512_castps_pd(plane), 1))));
        }
    }
    return t;
}

// resampler_fill_planes_avx2 with sixteen entries per plane at a time for
// M = 4 and M = 2; the rest, from a multiple of M on, by the AVX2 fill.
BRIVELSTONE_AVX512 void fill_planes_avx512(const float* oldest, size_t samples, uint32_t down,
                                           double* planes, size_t plane_stride) {
    size_t t = 0;
    if (down == 4) {
        t = fill_planes_by_vectors<4>(oldest, samples, planes, plane_stride);
    } else if (down == 2) {
        t = fill_planes_by_vectors<2>(oldest, samples, planes, plane_stride);
    }
    resampler_fill_planes_avx2(oldest + t, samples - t, down, planes + t / down, plane_stride);
}

}  // namespace

// Converts the run's samples once into the planes, then computes the passes
// two at a time (eight vectors of sums hide the additions' latency).
BRIVELSTONE_AVX512 void plane_block_avx512(const double* row, uint32_t taps, uint32_t down,
                                           const float* oldest, uint32_t passes, double* planes,
                                           size_t plane_stride, float* output) {
    const size_t outputs = size_t{passes} * PLANE_PASS;
    const size_t samples = (outputs - 1) * down + taps;
    fill_planes_avx512(oldest, samples, down, planes, plane_stride);
    constexpr uint32_t kVectorsPerPass = PLANE_PASS / 8;
    uint32_t pass = 0;
    for (; pass + 2 <= passes; pass += 2) {
        plane_pass<2 * kVectorsPerPass>(row, taps, down, planes, plane_stride,
                                        size_t{pass} * PLANE_PASS, output);
    }
    if (pass < passes) {
        plane_pass<kVectorsPerPass>(row, taps, down, planes, plane_stride,
                                    size_t{pass} * PLANE_PASS, output);
    }
}

BRIVELSTONE_AVX512_CODE_END

#endif
