// SPDX-License-Identifier: Apache-2.0
#include "frontend/resampler.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// The wide kernel below is built for 64-bit x86 only and picked at run time;
// every other build keeps the portable kernels.
#define BRIVELSTONE_RESAMPLER_AVX2 1
#include <immintrin.h>
#else
#define BRIVELSTONE_RESAMPLER_AVX2 0
#endif

#include "frontend/resampler_tables.h"
#include "platform/memory.h"
#include "platform/trigonometry.h"

// WIDE_BLOCK outputs whose windows lie whole in one array (the input or the
// bridge): `rows[i]` is the reversed double branch of output i, `oldest[i]`
// its window's oldest sample.
using WideBlockKernel = void (*)(const double* const* rows, const float* const* oldest,
                                 uint32_t taps_per_phase, float* output);

// For L = 1: `passes` * PLANE_PASS consecutive outputs whose windows lie
// wholly in the input from `oldest` on, with `planes` as working storage.
using PlaneBlockKernel = void (*)(const double* row, uint32_t taps, uint32_t down,
                                  const float* oldest, uint32_t passes, double* planes,
                                  size_t plane_stride, float* output);

struct Resampler {
    uint32_t up;              // L
    uint32_t down;            // M
    uint32_t taps_per_phase;  // N: one polyphase branch, and the history's capacity
    uint32_t taps;            // coefficient count (0 for pass-through)
    const float* coefficients;
    bool owns_coefficients;  // only a designed filter; the fixed tables are shared
    uint32_t phase;          // current polyphase branch, 0..L-1
    float* history;          // N samples kept for the next output's window
    uint32_t history_start;  // oldest held sample still needed
    uint32_t history_end;    // one past the newest held sample
    // The wide kernel, or null for the portable kernels. It reads
    // `reversed_rows`: branch p widened to double and reversed, entry
    // p*N + (N-1-j) = h[p + j*L], so that a branch and its window run the same
    // way in memory. It lives in the history's block, after the history.
    WideBlockKernel wide_block;
    double* reversed_rows;
    // For decimators (L = 1, small M) with the wide kernel: the input split
    // into M planes of doubles, plane r holding samples r, r + M, r + 2M...,
    // so that the samples of four consecutive outputs for one tap are
    // neighbours. Also in the history's block, after the branch table.
    PlaneBlockKernel plane_block;
    double* planes;
    size_t plane_stride;  // doubles per plane
    // With the wide kernel: room for the history followed by the start of a
    // call's input, so that the first outputs of a call, whose windows begin
    // in the history, are computed eight at a time too. Last in the block.
    float* bridge;
    uint32_t bridge_reach;  // input samples the bridge takes after the history
};

namespace {

// Convergents beyond 2^53 are no longer exact integers in double precision.
constexpr double MAX_EXACT_INTEGER = 9007199254740992.0;

// pi and 2*pi rounded to single precision: the designed filters are defined
// with these, so the double values of the single constants are used.
constexpr double PI_SINGLE = 3.1415927410125732;
constexpr double TWO_PI_SINGLE = 6.2831854820251465;
// Hamming window constants as single-precision values widened to double.
constexpr double HAMMING_A = static_cast<double>(0.54f);
constexpr double HAMMING_B = static_cast<double>(0.46f);

bool is_usable_rate(float rate) {
    // Written so that NaN fails both comparisons.
    return rate > 0.0f && rate <= MAX_RESAMPLER_RATE;
}

// Outputs per call of the wide kernel.
constexpr uint32_t WIDE_BLOCK = 8;
// The bridge reaches at most this many input samples past a window that
// begins in the history (more would only serve designs with a huge M / L).
constexpr uint64_t MAX_BRIDGE_EXTRA = 4096;
// The plane kernel: outputs per pass (eight vectors of four), passes per
// filling of the planes, and the largest M it serves (the planes take about
// M * PLANE_PASS * MAX_PLANE_PASSES + N doubles).
constexpr uint32_t PLANE_PASS = 32;
constexpr uint32_t MAX_PLANE_PASSES = 4;
constexpr uint32_t MAX_PLANE_DOWN = 16;
// The wide kernel's double table is built only up to this many coefficients
// (8 MiB); larger designs keep the portable kernels.
constexpr uint64_t MAX_WIDE_TAPS = uint64_t{1} << 20;

#if BRIVELSTONE_RESAMPLER_AVX2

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

// WIDE_BLOCK outputs, four per vector, two vectors interleaved to hide the
// latency of the additions. The window's newest sample (j = 0) is at m = N-1,
// so m runs downwards; taps left over below a multiple of four are added last,
// one by one, again in ascending j.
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
    alignas(32) double sums[WIDE_BLOCK];
    _mm256_store_pd(sums, low);
    _mm256_store_pd(sums + 4, high);
    for (uint32_t i = 0; i < WIDE_BLOCK; ++i) {
        const double* row = rows[one_branch ? 0 : i];
        double sum = sums[i];
        for (uint32_t r = m; r-- > 0;) {
            sum += row[r] * static_cast<double>(oldest[i][r]);
        }
        output[i] = static_cast<float>(sum);
    }
}

__attribute__((target("avx2"))) void wide_block_avx2(const double* const* rows,
                                                     const float* const* oldest,
                                                     uint32_t taps_per_phase, float* output) {
    wide_block<false>(rows, oldest, taps_per_phase, output);
}

// L = 1: rows[0] is the only branch.
__attribute__((target("avx2"))) void wide_block_one_branch_avx2(const double* const* rows,
                                                                const float* const* oldest,
                                                                uint32_t taps_per_phase,
                                                                float* output) {
    wide_block<true>(rows, oldest, taps_per_phase, output);
}

// Converts the run's samples once into the planes, then computes each pass of
// PLANE_PASS outputs in eight vectors: for every tap, from the newest (j = 0,
// m = N-1) down, one broadcast coefficient times four neighbouring plane
// entries, added to four outputs' own sums. Same sums, same order, as the
// scalar kernels.
__attribute__((target("avx2"))) void plane_block_avx2(const double* row, uint32_t taps,
                                                      uint32_t down, const float* oldest,
                                                      uint32_t passes, double* planes,
                                                      size_t plane_stride, float* output) {
    const size_t outputs = size_t{passes} * PLANE_PASS;
    const size_t samples = (outputs - 1) * down + taps;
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
    for (uint32_t pass = 0; pass < passes; ++pass) {
        const size_t first = size_t{pass} * PLANE_PASS;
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
}

PlaneBlockKernel detected_plane_kernel() {
    return __builtin_cpu_supports("avx2") ? plane_block_avx2 : nullptr;
}

WideBlockKernel detected_wide_kernel(uint32_t up) {
    if (!__builtin_cpu_supports("avx2")) {
        return nullptr;
    }
    return up == 1 ? wide_block_one_branch_avx2 : wide_block_avx2;
}

#else

WideBlockKernel detected_wide_kernel(uint32_t) {
    return nullptr;
}

PlaneBlockKernel detected_plane_kernel() {
    return nullptr;
}

#endif

}  // namespace

bool rational_approximation(double x, int64_t* numerator, int64_t* denominator, double tolerance) {
    if (!std::isfinite(x) || std::isnan(tolerance)) {
        return false;
    }
    const double sign = x < 0.0 ? -1.0 : 1.0;
    const double a = std::fabs(x);
    tolerance = std::fabs(tolerance);
    if (std::fabs(a - 1.0) < tolerance) {
        *numerator = static_cast<int64_t>(sign);
        *denominator = 1;
        return true;
    }
    if (a < tolerance) {
        *numerator = 0;
        *denominator = 0;
        return true;
    }
    double f = x;
    double p_prev = 1.0, p_prev2 = 0.0;
    double q_prev = 0.0, q_prev2 = 1.0;
    for (uint32_t term = 0; term < MAX_RATIONAL_TERMS; ++term) {
        const double a_k = std::floor(f + 0.5);  // nearest integer, halves up
        const double r = f - a_k;
        const double p = a_k * p_prev + p_prev2;
        const double q = a_k * q_prev + q_prev2;
        if (!(std::fabs(p) <= MAX_EXACT_INTEGER && std::fabs(q) <= MAX_EXACT_INTEGER)) {
            return false;
        }
        if (r == 0.0 || std::fabs(p / q - a) < tolerance) {
            if (q < 0.0) {
                *numerator = static_cast<int64_t>(-sign * p);
                *denominator = static_cast<int64_t>(-q);
            } else {
                *numerator = static_cast<int64_t>(sign * p);
                *denominator = static_cast<int64_t>(q);
            }
            return true;
        }
        f = 1.0 / r;
        p_prev2 = p_prev;
        p_prev = p;
        q_prev2 = q_prev;
        q_prev = q;
    }
    return false;
}

bool design_lowpass_size(uint64_t up, uint64_t down, uint64_t* leading_zeros, uint64_t* length) {
    if (up == 0 || down == 0) {
        return false;
    }
    const uint64_t k = up > down ? up : down;
    // The prototype alone (20K + 1 points) must fit; this also keeps every
    // quantity below within 32 bits.
    if (k > (MAX_RESAMPLER_TAPS - 1) / 20) {
        return false;
    }
    const uint64_t t = 20 * k + 1;
    const uint64_t half = (t - 1) / 2;
    uint64_t z;
    if (down > up) {
        z = down - up;
    } else {
        // Unsigned 32-bit on purpose: when L exceeds 3M - r the difference
        // wraps before the remainder is taken, and the layout depends on it.
        const auto r = static_cast<uint32_t>(half % down);
        const uint32_t wrapped = 3u * static_cast<uint32_t>(down) - r - static_cast<uint32_t>(up);
        z = wrapped % static_cast<uint32_t>(down);
    }
    // The smallest multiple of L strictly greater than Z + T.
    const uint64_t a = (z + t) + up - ((z + t) % up);
    if (a > MAX_RESAMPLER_TAPS) {
        return false;
    }
    *leading_zeros = z;
    *length = a;
    return true;
}

void design_lowpass(uint32_t up, uint32_t down, float** coefficients_out, uint32_t* taps_out) {
    *coefficients_out = nullptr;
    *taps_out = 0;
    uint64_t zeros64 = 0;
    uint64_t length64 = 0;
    if (!design_lowpass_size(up, down, &zeros64, &length64)) {
        return;
    }
    const auto zeros = static_cast<uint32_t>(zeros64);
    const auto length = static_cast<uint32_t>(length64);
    float* h = mem_alloc_n<float>(length);
    if (h == nullptr) {
        return;
    }
    const uint32_t k = up > down ? up : down;
    const uint32_t t = 20 * k + 1;
    const uint32_t half = (t - 1) / 2;
    // Each constant is rounded to single where the filter's definition says
    // so; the products and the trigonometry stay in double.
    const auto cutoff = static_cast<float>(PI_SINGLE / static_cast<double>(k));
    const auto centre = static_cast<float>(static_cast<double>(t - 1) * 0.5);
    const auto window_step = static_cast<float>(TWO_PI_SINGLE / static_cast<double>(t - 1));
    const auto gain = static_cast<float>(static_cast<double>(up) / static_cast<double>(down));

    for (uint32_t i = 0; i < zeros; ++i) {
        h[i] = 0.0f;
    }
    for (uint32_t j = 0; j < half; ++j) {
        const auto theta = static_cast<float>(
            (static_cast<double>(j) - static_cast<double>(centre)) * static_cast<double>(cutoff));
        const double window = HAMMING_A - HAMMING_B * trig_cos(static_cast<double>(j) *
                                                               static_cast<double>(window_step));
        const double th = static_cast<double>(theta);
        const auto v = static_cast<float>((trig_sin(th) / th) * static_cast<double>(gain) * window);
        h[zeros + j] = v;
        h[zeros + t - 1 - j] = v;
    }
    h[zeros + half] = gain;  // sinc and window are 1 at the centre
    for (uint32_t i = zeros + t; i < length; ++i) {
        h[i] = 0.0f;
    }
    *coefficients_out = h;
    *taps_out = length;
}

namespace {

Resampler* create_with_kernel(float input_rate, float output_rate, bool allow_wide) {
    if (!is_usable_rate(input_rate) || !is_usable_rate(output_rate)) {
        return nullptr;
    }
    const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
    const double tolerance = ratio * 1e-6;
    int64_t num = 0;
    int64_t den = 0;
    if (!rational_approximation(ratio, &num, &den, tolerance) || num <= 0 || den <= 0 ||
        num > int64_t{UINT32_MAX} || den > int64_t{UINT32_MAX}) {
        return nullptr;
    }
    const auto up = static_cast<uint32_t>(num);
    const auto down = static_cast<uint32_t>(den);
    const bool fixed_table = up == 1 && (down == 1 || down == 2 || down == 4);
    if (!fixed_table) {
        // Refuse an oversized design before anything is allocated.
        uint64_t zeros = 0;
        uint64_t length = 0;
        if (!design_lowpass_size(up, down, &zeros, &length)) {
            return nullptr;
        }
    }

    auto* resampler = mem_alloc_n<Resampler>(1);
    if (resampler == nullptr) {
        return nullptr;
    }
    *resampler = Resampler{};
    resampler->up = up;
    resampler->down = down;
    if (up == 1 && down == 4) {
        resampler->coefficients = DECIM4_TAPS;
        resampler->taps = DECIM4_TAP_COUNT;
    } else if (up == 1 && down == 2) {
        resampler->coefficients = DECIM2_TAPS;
        resampler->taps = DECIM2_TAP_COUNT;
    } else if (!fixed_table) {
        float* designed = nullptr;
        uint32_t taps = 0;
        design_lowpass(up, down, &designed, &taps);
        if (designed == nullptr) {
            resampler_destroy(resampler);
            return nullptr;
        }
        resampler->coefficients = designed;
        resampler->owns_coefficients = true;
        resampler->taps = taps;
    }
    if (resampler->taps > 0) {
        const uint64_t n = (uint64_t{resampler->taps} + up - 1) / up;
        resampler->taps_per_phase = static_cast<uint32_t>(n);
        // Every branch has N entries (L*N covers the table), so the wide
        // table is L*N doubles; it follows the history at a double boundary.
        const uint64_t rows = uint64_t{up} * n;
        const WideBlockKernel wide =
            allow_wide && rows <= MAX_WIDE_TAPS ? detected_wide_kernel(up) : nullptr;
        const size_t history_bytes = (static_cast<size_t>(n) * sizeof(float) + sizeof(double) - 1) /
                                     sizeof(double) * sizeof(double);
        const size_t rows_bytes = wide != nullptr ? static_cast<size_t>(rows) * sizeof(double) : 0;
        const PlaneBlockKernel plane_kernel = wide != nullptr && up == 1 && down <= MAX_PLANE_DOWN
                                                  ? detected_plane_kernel()
                                                  : nullptr;
        // Entry i + m div M of a plane for output i of a run and tap m.
        const size_t plane_stride =
            size_t{PLANE_PASS} * MAX_PLANE_PASSES + static_cast<size_t>((n - 1) / down) + 1;
        const size_t planes_bytes =
            plane_kernel != nullptr ? size_t{down} * plane_stride * sizeof(double) : 0;
        // Windows that begin in the history end within its N - 1 following
        // input samples; a block of WIDE_BLOCK outputs needs up to
        // WIDE_BLOCK * ceil(M / L) more.
        uint64_t bridge_extra = uint64_t{WIDE_BLOCK} * ((uint64_t{down} + up - 1) / up);
        bridge_extra = bridge_extra <= MAX_BRIDGE_EXTRA ? bridge_extra : 0;
        const uint64_t bridge_reach = n - 1 + bridge_extra;
        const size_t bridge_bytes =
            wide != nullptr ? static_cast<size_t>(n + bridge_reach) * sizeof(float) : 0;
        void* block = mem_alloc(history_bytes + rows_bytes + planes_bytes + bridge_bytes);
        if (block == nullptr) {
            resampler_destroy(resampler);
            return nullptr;
        }
        resampler->history = static_cast<float*>(block);
        if (wide != nullptr) {
            resampler->reversed_rows =
                reinterpret_cast<double*>(static_cast<unsigned char*>(block) + history_bytes);
            resampler->wide_block = wide;
            resampler->bridge = reinterpret_cast<float*>(static_cast<unsigned char*>(block) +
                                                         history_bytes + rows_bytes + planes_bytes);
            resampler->bridge_reach = static_cast<uint32_t>(bridge_reach);
            if (plane_kernel != nullptr) {
                resampler->plane_block = plane_kernel;
                resampler->planes = resampler->reversed_rows + rows;
                resampler->plane_stride = plane_stride;
            }
            const float* h = resampler->coefficients;
            for (uint64_t p = 0; p < up; ++p) {
                double* row = resampler->reversed_rows + p * n;
                for (uint64_t j = 0; j < n; ++j) {
                    row[n - 1 - j] = static_cast<double>(h[p + j * up]);
                }
            }
        }
    }
    resampler_reset(resampler);
    return resampler;
}

}  // namespace

Resampler* resampler_create(float input_rate, float output_rate) {
    return create_with_kernel(input_rate, output_rate, true);
}

Resampler* resampler_create_portable(float input_rate, float output_rate) {
    return create_with_kernel(input_rate, output_rate, false);
}

bool resampler_uses_wide_kernel(const Resampler* resampler) {
    return resampler != nullptr && resampler->wide_block != nullptr;
}

void resampler_destroy(Resampler* resampler) {
    if (resampler == nullptr) {
        return;
    }
    if (resampler->owns_coefficients) {
        mem_free(const_cast<float*>(resampler->coefficients));
    }
    mem_free(resampler->history);
    mem_free(resampler);
}

void resampler_reset(Resampler* resampler) {
    if (resampler == nullptr) {
        return;
    }
    resampler->phase = 0;
    resampler->history_start = 0;
    resampler->history_end = 0;
    if (resampler->taps > 0) {
        // Half the filter's length in zeros, rounded to whole decimation steps,
        // so that the centre tap of the fixed tables falls on input k*M.
        const uint32_t half_taps = resampler->taps / 2;
        const uint32_t prefill = resampler_input_frames_for(resampler, half_taps / resampler->down);
        for (uint32_t i = 0; i < prefill; ++i) {
            resampler->history[i] = 0.0f;
        }
        resampler->history_end = prefill;
    }
}

uint32_t resampler_prefill(const Resampler* resampler) {
    if (resampler == nullptr || resampler->taps == 0) {
        return 0;
    }
    return resampler_input_frames_for(resampler, (resampler->taps / 2) / resampler->down);
}

uint32_t resampler_input_frames_for(const Resampler* resampler, uint32_t output_count) {
    if (resampler == nullptr) {
        return 0;
    }
    const uint64_t frames =
        (uint64_t{output_count} * resampler->down + resampler->up - 1) / resampler->up;
    return frames > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(frames);
}

uint32_t resampler_up_factor(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->up;
}

uint32_t resampler_down_factor(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->down;
}

uint32_t resampler_taps_per_phase(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->taps_per_phase;
}

uint32_t resampler_tap_count(const Resampler* resampler) {
    return resampler == nullptr ? 0 : resampler->taps;
}

const float* resampler_coefficients(const Resampler* resampler) {
    return resampler == nullptr ? nullptr : resampler->coefficients;
}

namespace {

// One output: sum over j ascending of h[j*L] * window[newest - j], in double,
// rounded once to single. The window is the held history (oldest samples)
// followed by the call's input; `input_terms` is how many of the newest taps
// fall on the input, `input_newest` the input sample for j = 0 and
// `history_newest` the history sample for j = input_terms.
float polyphase_output(const float* h, uint32_t stride, uint32_t taps_per_phase,
                       const float* input_newest, uint32_t input_terms,
                       const float* history_newest) {
    // Double accumulation: products of two floats are exact in double, and
    // the one rounding at the end is what fixes every output's bits.
    double sum = 0.0;
    uint32_t j = 0;
    for (; j < input_terms; ++j) {
        sum +=
            static_cast<double>(h[size_t{j} * stride]) * static_cast<double>(*(input_newest - j));
    }
    const float* held = history_newest;
    for (; j < taps_per_phase; ++j, --held) {
        sum += static_cast<double>(h[size_t{j} * stride]) * static_cast<double>(*held);
    }
    return static_cast<float>(sum);
}

// Outputs computed side by side when their windows lie wholly in the input.
constexpr uint32_t OUTPUT_BLOCK = 4;

// OUTPUT_BLOCK outputs at once, each with its own branch `h[i]` and newest
// input sample `newest[i]`. Every output keeps its own double sum in
// ascending j, so the results are those of polyphase_output; only the
// independent sums are interleaved, which hides the latency of the additions.
void polyphase_output_block(const float* const h[OUTPUT_BLOCK], uint32_t stride,
                            uint32_t taps_per_phase, const float* const newest[OUTPUT_BLOCK],
                            float* output) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const float* h0 = h[0];
    const float* h1 = h[1];
    const float* h2 = h[2];
    const float* h3 = h[3];
    const float* x0 = newest[0];
    const float* x1 = newest[1];
    const float* x2 = newest[2];
    const float* x3 = newest[3];
    for (uint32_t j = 0; j < taps_per_phase; ++j) {
        const size_t t = size_t{j} * stride;
        s0 += static_cast<double>(h0[t]) * static_cast<double>(*(x0 - j));
        s1 += static_cast<double>(h1[t]) * static_cast<double>(*(x1 - j));
        s2 += static_cast<double>(h2[t]) * static_cast<double>(*(x2 - j));
        s3 += static_cast<double>(h3[t]) * static_cast<double>(*(x3 - j));
    }
    output[0] = static_cast<float>(s0);
    output[1] = static_cast<float>(s1);
    output[2] = static_cast<float>(s2);
    output[3] = static_cast<float>(s3);
}

// Outputs computed side by side for a single branch (L = 1).
constexpr uint32_t DECIMATOR_BLOCK = 8;

// DECIMATOR_BLOCK consecutive outputs of a plain decimator: output i uses the
// window ending at newest + i*M. Same sums as polyphase_output, interleaved.
void decimator_output_block(const float* h, uint32_t taps, const float* newest, uint32_t down,
                            float* output) {
    const size_t m = down;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    for (uint32_t j = 0; j < taps; ++j) {
        const double c = static_cast<double>(h[j]);
        const float* x = newest - j;
        s0 += c * static_cast<double>(x[0]);
        s1 += c * static_cast<double>(x[m]);
        s2 += c * static_cast<double>(x[2 * m]);
        s3 += c * static_cast<double>(x[3 * m]);
        s4 += c * static_cast<double>(x[4 * m]);
        s5 += c * static_cast<double>(x[5 * m]);
        s6 += c * static_cast<double>(x[6 * m]);
        s7 += c * static_cast<double>(x[7 * m]);
    }
    output[0] = static_cast<float>(s0);
    output[1] = static_cast<float>(s1);
    output[2] = static_cast<float>(s2);
    output[3] = static_cast<float>(s3);
    output[4] = static_cast<float>(s4);
    output[5] = static_cast<float>(s5);
    output[6] = static_cast<float>(s6);
    output[7] = static_cast<float>(s7);
}

// The step of the window and the new phase for the next output.
inline uint64_t advance_phase(uint32_t up, uint32_t down, uint32_t* phase) {
    if (up == 1) {
        return down;
    }
    const uint32_t advanced = down + *phase;
    *phase = advanced % up;
    return advanced / up;
}

// Where a block of outputs would leave the stream, and how many of its
// outputs have complete windows within `limit` samples.
struct BlockPlan {
    uint32_t phase;
    uint64_t pos;
    uint64_t needed;
    uint32_t planned;
};

// Plans up to Width consecutive outputs from (phase, pos, needed);
// place(k, phase, pos) records where output k of the block reads.
template <uint32_t Width, typename Place>
BlockPlan plan_block(uint32_t up, uint32_t down, uint32_t phase, uint64_t pos, uint64_t needed,
                     uint64_t limit, Place&& place) {
    BlockPlan plan{phase, pos, needed, 0};
    for (; plan.planned < Width && plan.needed <= limit; ++plan.planned) {
        const uint64_t step = advance_phase(up, down, &plan.phase);
        place(plan.planned, plan.phase, plan.pos);
        plan.pos += step;
        plan.needed += step;
    }
    return plan;
}

}  // namespace

void resampler_process(Resampler* resampler, const float* input, uint32_t input_count,
                       float* output, uint32_t output_capacity, uint32_t* consumed,
                       uint32_t* produced) {
    *consumed = 0;
    *produced = 0;
    if (resampler == nullptr) {
        return;
    }
    if (input == nullptr) {
        input_count = 0;
    }
    if (output == nullptr) {
        output_capacity = 0;
    }
    if (resampler->taps == 0) {
        // Pass-through.
        const uint32_t n = input_count < output_capacity ? input_count : output_capacity;
        if (n > 0) {
            std::memmove(output, input, size_t{n} * sizeof(float));  // may be converted in place
        }
        *consumed = n;
        *produced = n;
        return;
    }

    const uint32_t up = resampler->up;
    const uint32_t down = resampler->down;
    const uint64_t n_taps = resampler->taps_per_phase;
    const uint64_t held = resampler->history_end - resampler->history_start;
    const float* history = resampler->history + resampler->history_start;
    // The next output's window is the combined sequence history ++ input from
    // index `pos` for N samples; `needed` input samples complete it.
    uint64_t pos = 0;
    uint64_t needed = n_taps - held;
    uint32_t phase = resampler->phase;
    uint32_t count = 0;
    // The history and the start of the input side by side, for the wide
    // kernel on the outputs whose windows begin in the history.
    uint64_t bridged = 0;
    if (resampler->bridge != nullptr && held > 0 && input_count > 0 &&
        output_capacity >= WIDE_BLOCK) {
        bridged = input_count < resampler->bridge_reach ? input_count : resampler->bridge_reach;
        std::memcpy(resampler->bridge, history, static_cast<size_t>(held) * sizeof(float));
        std::memcpy(resampler->bridge + held, input, static_cast<size_t>(bridged) * sizeof(float));
    }
    // Moves the stream past a block of outputs just written.
    auto take_plan = [&](const BlockPlan& plan) {
        count += plan.planned;
        phase = plan.phase;
        pos = plan.pos;
        needed = plan.needed;
    };
    while (count < output_capacity && needed <= input_count) {
        if (resampler->plane_block != nullptr && pos >= held &&
            output_capacity - count >= PLANE_PASS) {
            // L = 1: output i of the run needs `needed + i*M` samples.
            const uint64_t complete = (input_count - needed) / down + 1;
            const uint64_t room = output_capacity - count;
            uint64_t passes = (complete < room ? complete : room) / PLANE_PASS;
            passes = passes < MAX_PLANE_PASSES ? passes : MAX_PLANE_PASSES;
            if (passes > 0) {
                resampler->plane_block(resampler->reversed_rows, static_cast<uint32_t>(n_taps),
                                       down, input + (pos - held), static_cast<uint32_t>(passes),
                                       resampler->planes, resampler->plane_stride, output + count);
                const uint64_t outputs = passes * PLANE_PASS;
                count += static_cast<uint32_t>(outputs);
                pos += outputs * down;
                needed += outputs * down;
                continue;
            }
        }
        if (resampler->wide_block != nullptr && pos >= held &&
            output_capacity - count >= WIDE_BLOCK) {
            const double* rows[WIDE_BLOCK];
            const float* oldest[WIDE_BLOCK];
            const BlockPlan plan = plan_block<WIDE_BLOCK>(
                up, down, phase, pos, needed, input_count,
                [&](uint32_t k, uint32_t block_phase, uint64_t block_pos) {
                    rows[k] = resampler->reversed_rows + size_t{block_phase} * n_taps;
                    oldest[k] = input + (block_pos - held);
                });
            if (plan.planned == WIDE_BLOCK) {
                resampler->wide_block(rows, oldest, static_cast<uint32_t>(n_taps), output + count);
                take_plan(plan);
                continue;
            }
        }
        if (up == 1 && pos >= held && output_capacity - count >= DECIMATOR_BLOCK &&
            needed + uint64_t{DECIMATOR_BLOCK - 1} * down <= input_count) {
            decimator_output_block(resampler->coefficients, static_cast<uint32_t>(n_taps),
                                   input + (pos - held) + (n_taps - 1), down, output + count);
            count += DECIMATOR_BLOCK;
            pos += uint64_t{DECIMATOR_BLOCK} * down;
            needed += uint64_t{DECIMATOR_BLOCK} * down;
            continue;
        }
        if (pos >= held && output_capacity - count >= OUTPUT_BLOCK) {
            // Plan a block of outputs whose windows are all complete.
            const float* h[OUTPUT_BLOCK];
            const float* newest[OUTPUT_BLOCK];
            const BlockPlan plan =
                plan_block<OUTPUT_BLOCK>(up, down, phase, pos, needed, input_count,
                                         [&](uint32_t k, uint32_t block_phase, uint64_t block_pos) {
                                             h[k] = resampler->coefficients + block_phase;
                                             newest[k] = input + (block_pos - held) + (n_taps - 1);
                                         });
            if (plan.planned == OUTPUT_BLOCK) {
                polyphase_output_block(h, up, static_cast<uint32_t>(n_taps), newest,
                                       output + count);
                take_plan(plan);
                continue;
            }
        }
        if (pos < held && needed <= bridged && output_capacity - count >= WIDE_BLOCK) {
            // Windows within the bridge: combined index i is bridge[i].
            const double* rows[WIDE_BLOCK];
            const float* oldest[WIDE_BLOCK];
            const BlockPlan plan = plan_block<WIDE_BLOCK>(
                up, down, phase, pos, needed, bridged,
                [&](uint32_t k, uint32_t block_phase, uint64_t block_pos) {
                    rows[k] = resampler->reversed_rows + size_t{block_phase} * n_taps;
                    oldest[k] = resampler->bridge + block_pos;
                });
            if (plan.planned == WIDE_BLOCK) {
                resampler->wide_block(rows, oldest, static_cast<uint32_t>(n_taps), output + count);
                take_plan(plan);
                continue;
            }
        }
        const uint64_t step = advance_phase(up, down, &phase);
        const uint64_t newest = pos + n_taps - 1;  // combined index, j = 0
        uint32_t input_terms = 0;
        const float* input_newest = input;
        const float* history_newest = history;
        if (newest >= held) {
            const uint64_t in_window = newest - held + 1;
            input_terms = static_cast<uint32_t>(in_window < n_taps ? in_window : n_taps);
            input_newest = input + (newest - held);
        }
        if (input_terms < n_taps) {
            history_newest = history + (newest - input_terms);
        }
        output[count] =
            polyphase_output(resampler->coefficients + phase, up, static_cast<uint32_t>(n_taps),
                             input_newest, input_terms, history_newest);
        ++count;
        pos += step;
        needed += step;
    }
    resampler->phase = phase;
    const uint64_t taken = needed < input_count ? needed : input_count;

    // Keep what the next window needs: the rest of the history (compacted to
    // the front) and the consumed input from the window's first sample on.
    float* store = resampler->history;
    uint64_t kept;
    uint64_t first_input;
    if (pos < held) {
        kept = held - pos;
        if (resampler->history_start + pos > 0) {
            std::memmove(store, history + pos, static_cast<size_t>(kept) * sizeof(float));
        }
        first_input = 0;
    } else {
        kept = 0;
        first_input = pos - held;
    }
    const uint64_t appended = taken - first_input;
    if (appended > 0) {
        std::memcpy(store + kept, input + first_input,
                    static_cast<size_t>(appended) * sizeof(float));
    }
    resampler->history_start = 0;
    resampler->history_end = static_cast<uint32_t>(kept + appended);
    *consumed = static_cast<uint32_t>(taken);
    *produced = count;
}
