// SPDX-License-Identifier: Apache-2.0
#include "engine/histogram_equalise.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define BRIVELSTONE_HISTOGRAM_SSE2 1
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Eight-lane loops for 64-bit x86 processors with AVX2 and sixteen-lane ones
// for those with AVX-512, picked at run time; every other build and processor
// keeps the loops above.
#include <immintrin.h>

#include "platform/avx512_intrinsics_warnings.h"
#include "platform/kernel_choice.h"
#define BRIVELSTONE_HISTOGRAM_WIDE 1
#define BRIVELSTONE_AVX2_TARGET __attribute__((target("avx2")))
#define BRIVELSTONE_AVX512_TARGET __attribute__((target("avx512f,avx512dq")))
#endif

namespace {

// The loops an equalisation may use, widest last.
enum class Loops { portable, avx2, avx512 };

// Starting extremes: lo never exceeds, and hi never falls below, these.
constexpr float kInitialLow = 1000000.0f;
constexpr float kInitialHigh = -1000000.0f;

void find_extremes_in_order(const float* values, uint32_t count, float* lo, float* hi) {
    float low = *lo;
    float high = *hi;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = values[i];
        if (v < low) {
            low = v;
        }
        if (v > high) {
            high = v;
        }
    }
    *lo = low;
    *hi = high;
}

// The extremes four lanes at a time. Without values that are not numbers the
// minimum and maximum do not depend on the order of comparison (up to the
// sign of a zero extreme, which changes no bin and no range), so the lanes
// give the in-order result; a block holding such a value is redone in order.
void find_extremes(const float* values, uint32_t count, float* lo, float* hi) {
    uint32_t i = 0;
#if defined(BRIVELSTONE_HISTOGRAM_SSE2)
    if (count >= 8) {
        __m128 low = _mm_set1_ps(*lo);
        __m128 high = _mm_set1_ps(*hi);
        __m128 unordered = _mm_setzero_ps();
        for (; i + 4 <= count; i += 4) {
            const __m128 v = _mm_loadu_ps(values + i);
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(v, v));
            low = _mm_min_ps(low, v);
            high = _mm_max_ps(high, v);
        }
        if (_mm_movemask_ps(unordered) != 0) {
            find_extremes_in_order(values, count, lo, hi);
            return;
        }
        float lows[4];
        float highs[4];
        _mm_storeu_ps(lows, low);
        _mm_storeu_ps(highs, high);
        for (uint32_t lane = 0; lane < 4; ++lane) {
            if (lows[lane] < *lo) {
                *lo = lows[lane];
            }
            if (highs[lane] > *hi) {
                *hi = highs[lane];
            }
        }
    }
#endif
    find_extremes_in_order(values + i, count - i, lo, hi);
}

// The bin of one value: (v - lo) x scale in double from the single values,
// truncated toward zero; clamped to the last bin because rounding can reach
// bin_count, and 0 for a value that is not a number (which the pipeline never
// makes) rather than an undefined conversion.
inline uint32_t bin_of(float value, double lo, double scale, double last, uint32_t last_bin) {
    const double position = (static_cast<double>(value) - lo) * scale;
    if (position >= last) {
        return last_bin;
    }
    return position > 0.0 ? static_cast<uint32_t>(position) : 0;
}

// Bin numbers of `count` values, counted and parked in the destination slots
// (as floats: exact, since every bin number is below 2^24). Value i is
// counted in counter set i mod 4; the caller sums the sets.
void bin_values(const float* values, uint32_t count, float* parked, double lo, double scale,
                uint32_t* counts, uint32_t bin_count) {
    const uint32_t last_bin = bin_count - 1;
    const double last = static_cast<double>(last_bin);
    uint32_t* set0 = counts;
    uint32_t* set1 = counts + bin_count;
    uint32_t* set2 = counts + 2 * static_cast<size_t>(bin_count);
    uint32_t* set3 = counts + 3 * static_cast<size_t>(bin_count);
    uint32_t i = 0;
#if defined(BRIVELSTONE_HISTOGRAM_SSE2)
    // The same clamp with max(position, 0) (0 for a non-number) and
    // min(.., last) before truncation.
    const __m128d lo2 = _mm_set1_pd(lo);
    const __m128d scale2 = _mm_set1_pd(scale);
    const __m128d zero2 = _mm_setzero_pd();
    const __m128d last2 = _mm_set1_pd(last);
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(values + i);
        const __m128d low = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(v), lo2), scale2);
        const __m128d high = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), lo2), scale2);
        const __m128i low_bins = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(low, zero2), last2));
        const __m128i high_bins = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(high, zero2), last2));
        const __m128i bins = _mm_unpacklo_epi64(low_bins, high_bins);
        _mm_storeu_ps(parked + i, _mm_cvtepi32_ps(bins));
        int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), bins);
        ++set0[lanes[0]];
        ++set1[lanes[1]];
        ++set2[lanes[2]];
        ++set3[lanes[3]];
    }
#endif
    for (; i < count; ++i) {
        const uint32_t bin = bin_of(values[i], lo, scale, last, last_bin);
        ++counts[(i % HISTOGRAM_COUNTER_SETS) * static_cast<size_t>(bin_count) + bin];
        parked[i] = static_cast<float>(bin);
    }
}

#if defined(BRIVELSTONE_HISTOGRAM_WIDE)
// find_extremes eight lanes at a time, on the same terms.
BRIVELSTONE_AVX2_TARGET void find_extremes_avx2(const float* values, uint32_t count, float* lo,
                                                float* hi) {
    __m256 low = _mm256_set1_ps(*lo);
    __m256 high = _mm256_set1_ps(*hi);
    __m256 unordered = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 v = _mm256_loadu_ps(values + i);
        unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        low = _mm256_min_ps(low, v);
        high = _mm256_max_ps(high, v);
    }
    if (_mm256_movemask_ps(unordered) != 0) {
        find_extremes_in_order(values, count, lo, hi);
        return;
    }
    float lows[8];
    float highs[8];
    _mm256_storeu_ps(lows, low);
    _mm256_storeu_ps(highs, high);
    for (uint32_t lane = 0; lane < 8; ++lane) {
        *lo = lows[lane] < *lo ? lows[lane] : *lo;
        *hi = highs[lane] > *hi ? highs[lane] : *hi;
    }
    find_extremes_in_order(values + i, count - i, lo, hi);
}

// Four bins from four values in double lanes, clamped as bin_values does.
BRIVELSTONE_AVX2_TARGET inline __m128i bins4(__m128 v, __m256d lo, __m256d scale, __m256d last) {
    const __m256d position = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(v), lo), scale);
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(position, _mm256_setzero_pd()), last));
}

// bin_values eight values at a time; returns how many it binned (a multiple
// of 8), the caller bins the rest. Counter sets as in bin_values.
BRIVELSTONE_AVX2_TARGET uint32_t bin_values_avx2(const float* values, uint32_t count, float* parked,
                                                 double lo, double scale, uint32_t* counts,
                                                 uint32_t bin_count) {
    const __m256d lo4 = _mm256_set1_pd(lo);
    const __m256d scale4 = _mm256_set1_pd(scale);
    const __m256d last4 = _mm256_set1_pd(static_cast<double>(bin_count - 1));
    uint32_t* sets[HISTOGRAM_COUNTER_SETS] = {counts, counts + bin_count,
                                              counts + 2 * static_cast<size_t>(bin_count),
                                              counts + 3 * static_cast<size_t>(bin_count)};
    // As in the sixteen-lane loop, the bins of a batch are counted from a
    // small array rather than extracted lane by lane.
    constexpr uint32_t kBatch = 256;
    alignas(32) int32_t batch[kBatch];
    uint32_t i = 0;
    while (i + 8 <= count) {
        const uint32_t batch_end = count - i >= kBatch ? i + kBatch : i + (count - i) / 8 * 8;
        const uint32_t first = i;
        for (; i < batch_end; i += 8) {
            const __m256 v = _mm256_loadu_ps(values + i);
            const __m256i bins =
                _mm256_set_m128i(bins4(_mm256_extractf128_ps(v, 1), lo4, scale4, last4),
                                 bins4(_mm256_castps256_ps128(v), lo4, scale4, last4));
            _mm256_storeu_ps(parked + i, _mm256_cvtepi32_ps(bins));
            _mm256_store_si256(reinterpret_cast<__m256i*>(batch + (i - first)), bins);
        }
        for (uint32_t k = 0; k < i - first; k += HISTOGRAM_COUNTER_SETS) {
            for (uint32_t set = 0; set < HISTOGRAM_COUNTER_SETS; ++set) {
                ++sets[set][batch[k + set]];
            }
        }
    }
    return i;
}

// The final lookup eight slots at a time; returns how many slots it did.
BRIVELSTONE_AVX2_TARGET uint32_t look_up_avx2(float* destination, uint32_t used,
                                              const float* cumulative) {
    uint32_t p = 0;
    for (; p + 8 <= used; p += 8) {
        const __m256i bins = _mm256_cvttps_epi32(_mm256_loadu_ps(destination + p));
        _mm256_storeu_ps(destination + p, _mm256_i32gather_ps(cumulative, bins, 4));
    }
    return p;
}

BRIVELSTONE_AVX512_CODE_BEGIN

// find_extremes sixteen lanes at a time, on the same terms.
BRIVELSTONE_AVX512_TARGET void find_extremes_avx512(const float* values, uint32_t count, float* lo,
                                                    float* hi) {
    __m512 low = _mm512_set1_ps(*lo);
    __m512 high = _mm512_set1_ps(*hi);
    __mmask16 unordered = 0;
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512 v = _mm512_loadu_ps(values + i);
        unordered |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
        low = _mm512_min_ps(low, v);
        high = _mm512_max_ps(high, v);
    }
    if (unordered != 0) {
        find_extremes_in_order(values, count, lo, hi);
        return;
    }
    float lows[16];
    float highs[16];
    _mm512_storeu_ps(lows, low);
    _mm512_storeu_ps(highs, high);
    for (uint32_t lane = 0; lane < 16; ++lane) {
        *lo = lows[lane] < *lo ? lows[lane] : *lo;
        *hi = highs[lane] > *hi ? highs[lane] : *hi;
    }
    find_extremes_in_order(values + i, count - i, lo, hi);
}

// Eight bins from eight values in double lanes, clamped as bin_values does.
BRIVELSTONE_AVX512_TARGET inline __m256i bins8(__m256 v, __m512d lo, __m512d scale, __m512d last) {
    const __m512d position = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(v), lo), scale);
    return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(position, _mm512_setzero_pd()), last));
}

// bin_values sixteen values at a time; returns how many it binned (a
// multiple of 16), the caller bins the rest. The counter sets are chosen as
// in bin_values (value i in set i mod 4).
BRIVELSTONE_AVX512_TARGET uint32_t bin_values_avx512(const float* values, uint32_t count,
                                                     float* parked, double lo, double scale,
                                                     uint32_t* counts, uint32_t bin_count) {
    const __m512d lo8 = _mm512_set1_pd(lo);
    const __m512d scale8 = _mm512_set1_pd(scale);
    const __m512d last8 = _mm512_set1_pd(static_cast<double>(bin_count - 1));
    uint32_t* sets[HISTOGRAM_COUNTER_SETS] = {counts, counts + bin_count,
                                              counts + 2 * static_cast<size_t>(bin_count),
                                              counts + 3 * static_cast<size_t>(bin_count)};
    // The bins of a batch go through a small array, then are counted from
    // it: scalar loads of stored vectors rather than lane extractions.
    constexpr uint32_t kBatch = 256;
    alignas(64) int32_t batch[kBatch];
    uint32_t i = 0;
    while (i + 16 <= count) {
        const uint32_t batch_end = count - i >= kBatch ? i + kBatch : i + (count - i) / 16 * 16;
        const uint32_t first = i;
        for (; i < batch_end; i += 16) {
            const __m512 v = _mm512_loadu_ps(values + i);
            const __m512i bins = _mm512_inserti64x4(
                _mm512_castsi256_si512(bins8(_mm512_castps512_ps256(v), lo8, scale8, last8)),
                bins8(_mm512_extractf32x8_ps(v, 1), lo8, scale8, last8), 1);
            _mm512_storeu_ps(parked + i, _mm512_cvtepi32_ps(bins));
            _mm512_store_si512(batch + (i - first), bins);
        }
        for (uint32_t k = 0; k < i - first; k += HISTOGRAM_COUNTER_SETS) {
            for (uint32_t set = 0; set < HISTOGRAM_COUNTER_SETS; ++set) {
                ++sets[set][batch[k + set]];
            }
        }
    }
    return i;
}

// Bin counts up to this are looked up in registers rather than gathered.
constexpr uint32_t kRegisterTableBins = 256;

// The final lookup sixteen slots at a time; returns how many slots it did.
// With at most 256 bins the whole table sits in sixteen registers: the low
// five bits of a bin pick within each pair of registers, the rest the pair.
BRIVELSTONE_AVX512_TARGET uint32_t look_up_avx512(float* destination, uint32_t used,
                                                  const float* cumulative, uint32_t bin_count) {
    uint32_t p = 0;
    if (bin_count > kRegisterTableBins) {
        for (; p + 16 <= used; p += 16) {
            const __m512i bins = _mm512_cvttps_epi32(_mm512_loadu_ps(destination + p));
            _mm512_storeu_ps(destination + p, _mm512_i32gather_ps(bins, cumulative, 4));
        }
        return p;
    }
    alignas(64) float padded[kRegisterTableBins] = {};
    std::memcpy(padded, cumulative, sizeof(float) * bin_count);
    __m512 table[kRegisterTableBins / 16];
    for (uint32_t j = 0; j < kRegisterTableBins / 16; ++j) {
        table[j] = _mm512_load_ps(padded + 16 * j);
    }
    for (; p + 16 <= used; p += 16) {
        const __m512i bins = _mm512_cvttps_epi32(_mm512_loadu_ps(destination + p));
        const __m512i pairs = _mm512_srli_epi32(bins, 5);
        __m512 values = _mm512_permutex2var_ps(table[0], bins, table[1]);
        for (uint32_t pair = 1; pair < kRegisterTableBins / 32; ++pair) {
            const __mmask16 in_pair =
                _mm512_cmpeq_epi32_mask(pairs, _mm512_set1_epi32(static_cast<int32_t>(pair)));
            values = _mm512_mask_mov_ps(
                values, in_pair,
                _mm512_permutex2var_ps(table[2 * pair], bins, table[2 * pair + 1]));
        }
        _mm512_storeu_ps(destination + p, values);
    }
    return p;
}

BRIVELSTONE_AVX512_CODE_END
#endif

// The widest loops this thread and processor allow, no wider than `widest`.
Loops loops_for([[maybe_unused]] Loops widest) {
#if defined(BRIVELSTONE_HISTOGRAM_WIDE)
    if (widest == Loops::avx512 && wide_kernels_available(WideKernelSet::avx512_dq)) {
        return Loops::avx512;
    }
    if (widest != Loops::portable && wide_kernels_available(WideKernelSet::avx2)) {
        return Loops::avx2;
    }
#endif
    return Loops::portable;
}

// The steps with the wide loops where `loops` allows them.
void extremes_of(const float* values, uint32_t count, float* lo, float* hi,
                 [[maybe_unused]] Loops loops) {
#if defined(BRIVELSTONE_HISTOGRAM_WIDE)
    if (loops == Loops::avx512) {
        find_extremes_avx512(values, count, lo, hi);
        return;
    }
    if (loops == Loops::avx2) {
        find_extremes_avx2(values, count, lo, hi);
        return;
    }
#endif
    find_extremes(values, count, lo, hi);
}

void bin_all(const float* values, uint32_t count, float* parked, double lo, double scale,
             uint32_t* counts, uint32_t bin_count, [[maybe_unused]] Loops loops) {
    uint32_t done = 0;
#if defined(BRIVELSTONE_HISTOGRAM_WIDE)
    if (loops == Loops::avx512) {
        done = bin_values_avx512(values, count, parked, lo, scale, counts, bin_count);
    } else if (loops == Loops::avx2) {
        done = bin_values_avx2(values, count, parked, lo, scale, counts, bin_count);
    }
#endif
    bin_values(values + done, count - done, parked + done, lo, scale, counts, bin_count);
}

}  // namespace

namespace {

void equalise(const float* first, uint32_t first_length, const float* second,
              uint32_t second_length, float* destination, uint32_t frame_length, uint32_t* counts,
              uint32_t bin_count, float* cumulative, Loops loops) {
    const uint32_t len1 =
        first == nullptr ? 0 : (first_length < frame_length ? first_length : frame_length);
    const uint32_t room = frame_length - len1;
    const uint32_t len2 = second == nullptr ? 0 : (second_length < room ? second_length : room);
    const uint32_t used = len1 + len2;
    if (used < frame_length) {
        std::memset(destination + used, 0, sizeof(float) * (frame_length - used));
    }
    std::memset(counts, 0, sizeof(uint32_t) * HISTOGRAM_COUNTER_SETS * bin_count);

    float lo = kInitialLow;
    float hi = kInitialHigh;
    extremes_of(first, len1, &lo, &hi, loops);
    extremes_of(second, len2, &lo, &hi, loops);

    // (K - 1) / (hi - lo) in double, stored as single. When every value is the
    // same the quotient is infinite (and 0 x infinity not a number), and a very
    // narrow range can overflow single: then every value belongs to bin 0.
    const double range = static_cast<double>(hi) - static_cast<double>(lo);
    const float scale = static_cast<float>(static_cast<double>(bin_count - 1) / range);
    if (hi == lo || !std::isfinite(scale)) {
        counts[0] = used;
        for (uint32_t p = 0; p < used; ++p) {
            destination[p] = 0.0f;
        }
    } else {
        bin_all(first, len1, destination, lo, scale, counts, bin_count, loops);
        bin_all(second, len2, destination + len1, lo, scale, counts, bin_count, loops);
        for (uint32_t set = 1; set < HISTOGRAM_COUNTER_SETS; ++set) {
            const uint32_t* more = counts + static_cast<size_t>(set) * bin_count;
            for (uint32_t k = 0; k < bin_count; ++k) {
                counts[k] += more[k];
            }
        }
    }

    // Cumulative fractions with the frame length as divisor. The mean takes
    // each fraction before its rounding to single.
    const double n = static_cast<double>(frame_length);
    double previous = 0.0;  // the stored (single) C[k - 1]
    double weighted = 0.0;
    for (uint32_t k = 0; k < bin_count; ++k) {
        const double fraction = static_cast<double>(counts[k]) / n + previous;
        cumulative[k] = static_cast<float>(fraction);
        previous = static_cast<double>(cumulative[k]);
        weighted += static_cast<double>(counts[k]) * fraction;
    }
    const float mean = static_cast<float>(weighted / n);
    for (uint32_t k = 0; k < bin_count; ++k) {
        cumulative[k] -= mean;
    }
    uint32_t p = 0;
#if defined(BRIVELSTONE_HISTOGRAM_WIDE)
    if (loops == Loops::avx512) {
        p = look_up_avx512(destination, used, cumulative, bin_count);
    } else if (loops == Loops::avx2) {
        p = look_up_avx2(destination, used, cumulative);
    }
#endif
#if defined(BRIVELSTONE_HISTOGRAM_SSE2)
    // Four slots at a time: fewer interleaved loads and stores for the
    // processor to keep apart.
    for (; p + 4 <= used; p += 4) {
        int32_t bins[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bins),
                         _mm_cvttps_epi32(_mm_loadu_ps(destination + p)));
        _mm_storeu_ps(destination + p, _mm_setr_ps(cumulative[bins[0]], cumulative[bins[1]],
                                                   cumulative[bins[2]], cumulative[bins[3]]));
    }
#endif
    for (; p < used; ++p) {
        destination[p] = cumulative[static_cast<uint32_t>(destination[p])];
    }
}

}  // namespace

void histogram_equalise(const float* first, uint32_t first_length, const float* second,
                        uint32_t second_length, float* destination, uint32_t frame_length,
                        uint32_t* counts, uint32_t bin_count, float* cumulative) {
    equalise(first, first_length, second, second_length, destination, frame_length, counts,
             bin_count, cumulative, loops_for(Loops::avx512));
}

void histogram_equalise_portable(const float* first, uint32_t first_length, const float* second,
                                 uint32_t second_length, float* destination, uint32_t frame_length,
                                 uint32_t* counts, uint32_t bin_count, float* cumulative) {
    equalise(first, first_length, second, second_length, destination, frame_length, counts,
             bin_count, cumulative, Loops::portable);
}

void histogram_equalise_avx2(const float* first, uint32_t first_length, const float* second,
                             uint32_t second_length, float* destination, uint32_t frame_length,
                             uint32_t* counts, uint32_t bin_count, float* cumulative) {
    equalise(first, first_length, second, second_length, destination, frame_length, counts,
             bin_count, cumulative, loops_for(Loops::avx2));
}
