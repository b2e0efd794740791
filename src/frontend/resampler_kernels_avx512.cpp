// SPDX-License-Identifier: Apache-2.0
// The AVX-512 kernels, compiled for 64-bit x86 with the target attribute so
// that the rest of the module keeps the baseline instruction set; they run
// only where resampler_pick_kernels found AVX-512.
#include "frontend/resampler_kernels.h"

#if BRIVELSTONE_RESAMPLER_AVX2

#include <immintrin.h>

#define BRIVELSTONE_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics start from an undefined vector, which its
// -Wuninitialized and -Wmaybe-uninitialized take for a read of an
// uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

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

// Converts the run's samples once into the planes, then computes the passes
// two at a time (eight vectors of sums hide the additions' latency).
BRIVELSTONE_AVX512 void plane_block_avx512(const double* row, uint32_t taps, uint32_t down,
                                           const float* oldest, uint32_t passes, double* planes,
                                           size_t plane_stride, float* output) {
    const size_t outputs = size_t{passes} * PLANE_PASS;
    const size_t samples = (outputs - 1) * down + taps;
    resampler_fill_planes_avx2(oldest, samples, down, planes, plane_stride);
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

#pragma GCC diagnostic pop

#endif
