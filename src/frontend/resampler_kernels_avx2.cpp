// SPDX-License-Identifier: Apache-2.0
// The AVX2 kernels, compiled for 64-bit x86 with the target attribute so that
// the rest of the module keeps the baseline instruction set; they run only
// where resampler_pick_kernels found AVX2.
#include "frontend/resampler_kernels.h"

#if BRIVELSTONE_RESAMPLER_AVX2

#include <immintrin.h>

namespace {

// Four outputs' next four taps: the exact double products of each output's
// branch entries m..m+3 and window samples m..m+3, transposed so that vector t
// holds tap m+t of every output, then added to the four sums for m+3, m+2,
// m+1, m in that order (ascending j). Each lane is one output's own sum in its
// own order, so the results are those of the scalar kernels to the bit. With
// `one_branch` (L = 1) every output reads rows[0].
template <bool one_branch>
__attribute__((target("avx2"), always_inline)) inline __m256d wide_step(__m256d sum,
                                                                        const double* const* rows,
                                                                        const float* const* oldest,
                                                                        uint32_t m) {
    const __m256d h0 = _mm256_loadu_pd(rows[0] + m);
    const __m256d h1 = one_branch ? h0 : _mm256_loadu_pd(rows[1] + m);
    const __m256d h2 = one_branch ? h0 : _mm256_loadu_pd(rows[2] + m);
    const __m256d h3 = one_branch ? h0 : _mm256_loadu_pd(rows[3] + m);
    const __m256d p0 = _mm256_mul_pd(h0, _mm256_cvtps_pd(_mm_loadu_ps(oldest[0] + m)));
    const __m256d p1 = _mm256_mul_pd(h1, _mm256_cvtps_pd(_mm_loadu_ps(oldest[1] + m)));
    const __m256d p2 = _mm256_mul_pd(h2, _mm256_cvtps_pd(_mm_loadu_ps(oldest[2] + m)));
    const __m256d p3 = _mm256_mul_pd(h3, _mm256_cvtps_pd(_mm_loadu_ps(oldest[3] + m)));
    const __m256d lo01 = _mm256_unpacklo_pd(p0, p1);  // p0[0] p1[0] p0[2] p1[2]
    const __m256d hi01 = _mm256_unpackhi_pd(p0, p1);  // p0[1] p1[1] p0[3] p1[3]
    const __m256d lo23 = _mm256_unpacklo_pd(p2, p3);
    const __m256d hi23 = _mm256_unpackhi_pd(p2, p3);
    const __m256d tap0 = _mm256_permute2f128_pd(lo01, lo23, 0x20);
    const __m256d tap1 = _mm256_permute2f128_pd(hi01, hi23, 0x20);
    const __m256d tap2 = _mm256_permute2f128_pd(lo01, lo23, 0x31);
    const __m256d tap3 = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    sum = _mm256_add_pd(sum, tap3);
    sum = _mm256_add_pd(sum, tap2);
    sum = _mm256_add_pd(sum, tap1);
    return _mm256_add_pd(sum, tap0);
}

// Eight outputs (half a WIDE_BLOCK), four per vector, two vectors
// interleaved to hide the latency of the additions. The window's newest sample (j = 0) is at m =
// N-1, so m runs downwards; taps left over below a multiple of four are added last, one by one,
// again in ascending j.
template <bool one_branch>
__attribute__((target("avx2"), always_inline)) inline void wide_block(const double* const* rows,
                                                                      const float* const* oldest,
                                                                      uint32_t taps_per_phase,
                                                                      float* output) {
    __m256d low = _mm256_setzero_pd();
    __m256d high = _mm256_setzero_pd();
    const double* const* high_rows = one_branch ? rows : rows + 4;
    uint32_t m = taps_per_phase;
    while (m >= 4) {
        m -= 4;
        low = wide_step<one_branch>(low, rows, oldest, m);
        high = wide_step<one_branch>(high, high_rows, oldest + 4, m);
    }
    alignas(32) double sums[8];
    _mm256_store_pd(sums, low);
    _mm256_store_pd(sums + 4, high);
    for (uint32_t i = 0; i < 8; ++i) {
        const double* row = rows[one_branch ? 0 : i];
        double sum = sums[i];
        for (uint32_t r = m; r-- > 0;) {
            sum += row[r] * static_cast<double>(oldest[i][r]);
        }
        output[i] = static_cast<float>(sum);
    }
}

}  // namespace

__attribute__((target("avx2"))) void wide_block_avx2(const double* const* rows,
                                                     const float* const* oldest,
                                                     uint32_t taps_per_phase, float* output) {
    wide_block<false>(rows, oldest, taps_per_phase, output);
    wide_block<false>(rows + 8, oldest + 8, taps_per_phase, output + 8);
}

__attribute__((target("avx2"))) void wide_block_one_branch_avx2(const double* const* rows,
                                                                const float* const* oldest,
                                                                uint32_t taps_per_phase,
                                                                float* output) {
    wide_block<true>(rows, oldest, taps_per_phase, output);
    wide_block<true>(rows + 8, oldest + 8, taps_per_phase, output + 8);
}

// Converts the first `samples` samples from `oldest` on into the planes.
__attribute__((target("avx2"))) void resampler_fill_planes_avx2(const float* oldest, size_t samples,
                                                                uint32_t down, double* planes,
                                                                size_t plane_stride) {
    // Sample t goes to plane t mod M, entry t div M; none beyond `samples`
    // is read. M = 4 (44100 Hz) and M = 2 (22050 Hz) by whole vectors first.
    size_t t = 0;
    size_t at = 0;
    if (down == 4) {
        for (; t + 16 <= samples; t += 16, at += 4) {
            __m128 r0 = _mm_loadu_ps(oldest + t);
            __m128 r1 = _mm_loadu_ps(oldest + t + 4);
            __m128 r2 = _mm_loadu_ps(oldest + t + 8);
            __m128 r3 = _mm_loadu_ps(oldest + t + 12);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r0: samples t, t + 4, t + 8, t + 12
            _mm256_storeu_pd(planes + at, _mm256_cvtps_pd(r0));
            _mm256_storeu_pd(planes + plane_stride + at, _mm256_cvtps_pd(r1));
            _mm256_storeu_pd(planes + 2 * plane_stride + at, _mm256_cvtps_pd(r2));
            _mm256_storeu_pd(planes + 3 * plane_stride + at, _mm256_cvtps_pd(r3));
        }
    } else if (down == 2) {
        for (; t + 8 <= samples; t += 8, at += 4) {
            const __m128 a = _mm_loadu_ps(oldest + t);
            const __m128 b = _mm_loadu_ps(oldest + t + 4);
            const __m128 even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm256_storeu_pd(planes + at, _mm256_cvtps_pd(even));
            _mm256_storeu_pd(planes + plane_stride + at, _mm256_cvtps_pd(odd));
        }
    }
    // t is a multiple of M here.
    uint32_t plane = 0;
    for (; t < samples; ++t) {
        planes[plane * plane_stride + at] = static_cast<double>(oldest[t]);
        if (++plane == down) {
            plane = 0;
            ++at;
        }
    }
}

namespace {

// One pass of PLANE_PASS outputs from output `first` of the run on, in eight
// vectors: for every tap, from the newest (j = 0, m = N-1) down, one broadcast
// coefficient times four neighbouring plane entries, added to four outputs'
// own sums. Same sums, same order, as the scalar kernels.
__attribute__((target("avx2"))) void plane_pass(const double* row, uint32_t taps, uint32_t down,
                                                const double* planes, size_t plane_stride,
                                                size_t first, float* output) {
    __m256d s0 = _mm256_setzero_pd();
    __m256d s1 = _mm256_setzero_pd();
    __m256d s2 = _mm256_setzero_pd();
    __m256d s3 = _mm256_setzero_pd();
    __m256d s4 = _mm256_setzero_pd();
    __m256d s5 = _mm256_setzero_pd();
    __m256d s6 = _mm256_setzero_pd();
    __m256d s7 = _mm256_setzero_pd();
    // Sample m of output i is plane m mod M, entry i + m div M.
    uint32_t m_plane = (taps - 1) % down;
    size_t m_at = (taps - 1) / down;
    for (uint32_t m = taps; m-- > 0;) {
        const __m256d h = _mm256_broadcast_sd(row + m);
        const double* x = planes + m_plane * plane_stride + first + m_at;
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(h, _mm256_loadu_pd(x)));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(h, _mm256_loadu_pd(x + 4)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(h, _mm256_loadu_pd(x + 8)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(h, _mm256_loadu_pd(x + 12)));
        s4 = _mm256_add_pd(s4, _mm256_mul_pd(h, _mm256_loadu_pd(x + 16)));
        s5 = _mm256_add_pd(s5, _mm256_mul_pd(h, _mm256_loadu_pd(x + 20)));
        s6 = _mm256_add_pd(s6, _mm256_mul_pd(h, _mm256_loadu_pd(x + 24)));
        s7 = _mm256_add_pd(s7, _mm256_mul_pd(h, _mm256_loadu_pd(x + 28)));
        if (m_plane == 0) {
            m_plane = down - 1;
            --m_at;
        } else {
            --m_plane;
        }
    }
    float* out = output + first;
    _mm_storeu_ps(out, _mm256_cvtpd_ps(s0));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(s1));
    _mm_storeu_ps(out + 8, _mm256_cvtpd_ps(s2));
    _mm_storeu_ps(out + 12, _mm256_cvtpd_ps(s3));
    _mm_storeu_ps(out + 16, _mm256_cvtpd_ps(s4));
    _mm_storeu_ps(out + 20, _mm256_cvtpd_ps(s5));
    _mm_storeu_ps(out + 24, _mm256_cvtpd_ps(s6));
    _mm_storeu_ps(out + 28, _mm256_cvtpd_ps(s7));
}

}  // namespace

// Converts the run's samples once into the planes, then computes each pass.
__attribute__((target("avx2"))) void plane_block_avx2(const double* row, uint32_t taps,
                                                      uint32_t down, const float* oldest,
                                                      uint32_t passes, double* planes,
                                                      size_t plane_stride, float* output) {
    const size_t outputs = size_t{passes} * PLANE_PASS;
    const size_t samples = (outputs - 1) * down + taps;
    resampler_fill_planes_avx2(oldest, samples, down, planes, plane_stride);
    for (uint32_t pass = 0; pass < passes; ++pass) {
        plane_pass(row, taps, down, planes, plane_stride, size_t{pass} * PLANE_PASS, output);
    }
}

#endif
