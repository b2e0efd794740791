// SPDX-License-Identifier: Apache-2.0
// The branch-plane kernel for designed filters (L != 1), in AVX2: the
// AVX-512 kernel's walk (resampler_kernels_branch_planes_avx512.cpp) with
// each plane entry's eight lanes summed as two vectors of four doubles. Outputs
// k, k + L, k + 2L, ... use the same branch and their windows start exactly M
// samples apart, so the call's samples are laid out once as planes: entry t
// holds, in lane l, combined sample first + t + l*M. For one branch, tap m of
// eight such outputs is then one aligned vector of entry (window + m),
// widened to double, times one broadcast coefficient: no transposes in the
// sums. Each lane is one
// output's own sum in double, in ascending j (m from N - 1 down), rounded
// once to single, so the bits are those of the scalar kernel.
#include "frontend/resampler_kernels.h"

#if BRIVELSTONE_RESAMPLER_AVX2

#include <immintrin.h>

#include "frontend/resampler_plan.h"

#define BRIVELSTONE_AVX2 __attribute__((target("avx2")))
// The sums' helpers are inlined and their loops over branches unrolled at
// every optimisation level: otherwise the sums live in memory.
#define BRIVELSTONE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr uint32_t LANES = BRANCH_PLANE_LANES;
// Branches summed side by side: independent chains of additions (two per
// branch), each shared plane entry loaded once for all of them; with more the
// sums no longer fit the sixteen registers.
constexpr uint32_t GROUPS = 4;

// The 8 x 8 transpose of floats: vector i of the result holds element i of
// every row, row r's in element r.
BRIVELSTONE_AVX2 inline void transpose8(__m256 r[8]) {
    __m256 t[8];
    for (uint32_t i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);      // elements 0 1 4 5 of i, i + 1
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);  // elements 2 3 6 7
    }
    __m256 u[8];
    for (uint32_t half = 0; half < 8; half += 4) {
        // Rows half ... half + 3, elements (0, 4), (1, 5), (2, 6), (3, 7).
        u[half] = _mm256_shuffle_ps(t[half], t[half + 2], 0x44);
        u[half + 1] = _mm256_shuffle_ps(t[half], t[half + 2], 0xEE);
        u[half + 2] = _mm256_shuffle_ps(t[half + 1], t[half + 3], 0x44);
        u[half + 3] = _mm256_shuffle_ps(t[half + 1], t[half + 3], 0xEE);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

// Eight combined samples from `from` on where some lie in the history:
// sample by sample, zeros past the end of the input.
BRIVELSTONE_AVX2 __m256 eight_samples(const BranchPlaneBlock& b, uint64_t from) {
    const uint64_t end = b.held + b.input_count;
    alignas(32) float values[8];
    for (uint64_t i = 0; i < 8; ++i) {
        const uint64_t at = from + i;
        values[i] = at < b.held ? b.history[at] : at < end ? b.input[at - b.held] : 0.0f;
    }
    return _mm256_load_ps(values);
}

// One tile's row for lane l from combined sample `from` on, at the edges of
// the input: sample by sample, which touches nothing past its end; zeros
// past the end and for lanes from `lanes` on.
BRIVELSTONE_AVX2 __m256 edge_row(const BranchPlaneBlock& b, uint64_t from, bool used) {
    return used ? eight_samples(b, from) : _mm256_setzero_ps();
}

// Plane entries 0 ... entries - 1 (a multiple of eight) for lanes below
// `lanes`, eight entries at a time: lane l's eight samples from
// pos + t + l*M, transposed so that each entry is one vector (still single:
// half the bytes to write, and widened once per load in the sums). Lanes from
// `lanes` on, and samples past the end of the input, get zeros. Most tiles
// have a first few lanes wholly in the input and the rest wholly past its
// end (later lanes run out first); those are read directly.
BRIVELSTONE_AVX2 void fill_planes(const BranchPlaneBlock& b, uint64_t entries, uint32_t lanes) {
    const uint64_t held = b.held;
    const uint64_t end = held + b.input_count;
    float* planes = b.planes;
    uint32_t whole = lanes;  // lanes whose tile is wholly in the input, if the tile is direct
    for (uint64_t t = 0; t < entries; t += 8) {
        while (whole > 0 && b.pos + t + uint64_t{whole - 1} * b.down + 8 > end) {
            --whole;
        }
        const uint64_t first = b.pos + t;
        const bool direct =
            first >= held && (whole == lanes || first + uint64_t{whole} * b.down >= end);
        __m256 tile[LANES];
        if (direct) {
            const float* row = b.input + (first - held);
            for (uint32_t l = 0; l < LANES; ++l) {
                tile[l] =
                    l < whole ? _mm256_loadu_ps(row + size_t{l} * b.down) : _mm256_setzero_ps();
            }
        } else {
            for (uint32_t l = 0; l < LANES; ++l) {
                tile[l] = edge_row(b, first + uint64_t{l} * b.down, l < lanes);
            }
        }
        transpose8(tile);
        for (uint32_t i = 0; i < LANES; ++i) {
            _mm256_store_ps(planes + (t + i) * LANES, tile[i]);
        }
    }
}

// Eight outputs' sums in double, lanes 0 ... 3 and 4 ... 7.
struct Sums8 {
    __m256d low;
    __m256d high;
};

// A plane entry's eight samples, widened to double as they are loaded.
struct Samples8 {
    __m256d low;
    __m256d high;
};

BRIVELSTONE_AVX2_INLINE Samples8 entry_samples(const float* entry) {
    return {_mm256_cvtps_pd(_mm_load_ps(entry)), _mm256_cvtps_pd(_mm_load_ps(entry + 4))};
}

// sum + h * x for one tap of eight outputs; the product of two floats is
// exact in double, and the addition is the scalar kernel's.
BRIVELSTONE_AVX2_INLINE void add_tap(Sums8* sum, double h, const Samples8& samples) {
    const __m256d coefficient = _mm256_set1_pd(h);
    sum->low = _mm256_add_pd(sum->low, _mm256_mul_pd(coefficient, samples.low));
    sum->high = _mm256_add_pd(sum->high, _mm256_mul_pd(coefficient, samples.high));
}

// What a set of branches reads: rows[g] is branch g's reversed row, and its
// window starts offsets[g] plane entries after `window` (ascending from
// offsets[0] = 0).
struct BranchSet {
    const double* const* rows;
    const float* window;
    const uint32_t* offsets;
    uint32_t taps;
};

// Plane entries e from `high` - 1 down to `low` for branches First ... Last - 1,
// all of whose windows hold them: each entry loaded and widened once.
template <uint32_t First, uint32_t Last>
BRIVELSTONE_AVX2_INLINE void shared_taps(const BranchSet& set, Sums8* sums, uint32_t high,
                                         uint32_t low) {
    for (uint32_t e = high; e-- > low;) {
        const Samples8 samples = entry_samples(set.window + size_t{e} * LANES);
#pragma GCC unroll 8
        for (uint32_t g = First; g < Last; ++g) {
            add_tap(&sums[g], set.rows[g][e - set.offsets[g]], samples);
        }
    }
}

// The entries above the first window: the later branches' newest taps, the
// highest first, where branches First ... Count - 1 reach.
template <uint32_t First, uint32_t Count>
BRIVELSTONE_AVX2_INLINE void upper_taps(const BranchSet& set, Sums8* sums) {
    if constexpr (First >= 1 && First < Count) {
        upper_taps<First + 1, Count>(set, sums);
        shared_taps<First, Count>(set, sums, set.taps + set.offsets[First],
                                  set.taps + set.offsets[First - 1]);
    }
}

// The entries below the last window: the earlier branches' oldest taps, where
// branches 0 ... Last - 1 reach, the highest first.
template <uint32_t Last>
BRIVELSTONE_AVX2_INLINE void lower_taps(const BranchSet& set, Sums8* sums) {
    if constexpr (Last >= 1) {
        shared_taps<0, Last>(set, sums, set.offsets[Last], set.offsets[Last - 1]);
        lower_taps<Last - 1>(set, sums);
    }
}

// `Count` branches of the block (see BranchSet); first[g] is the index of
// branch g's first output in the block and lanes[g] how many of its outputs
// (L apart) belong to the block. The windows overlap, so the entries are
// walked once from the top of the last window down to the bottom of the
// first, each loaded once for every branch whose window holds it: every
// branch still adds its taps from the newest to the oldest.
template <uint32_t Count>
BRIVELSTONE_AVX2 void branch_sums(const BranchSet& set, const uint32_t* first,
                                  const uint32_t* lanes, uint32_t up, float* output) {
    Sums8 sums[Count];
#pragma GCC unroll 8
    for (uint32_t g = 0; g < Count; ++g) {
        sums[g] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    }
    const uint32_t span = set.offsets[Count - 1];
    if (span <= set.taps) {
        upper_taps<1, Count>(set, sums);
        shared_taps<0, Count>(set, sums, set.taps, span);
        lower_taps<Count - 1>(set, sums);
    } else {
        // Windows too far apart to share entries.
        for (uint32_t m = set.taps; m-- > 0;) {
#pragma GCC unroll 8
            for (uint32_t g = 0; g < Count; ++g) {
                const float* entry = set.window + size_t{set.offsets[g] + m} * LANES;
                add_tap(&sums[g], set.rows[g][m], entry_samples(entry));
            }
        }
    }
    for (uint32_t g = 0; g < Count; ++g) {
        alignas(16) float values[LANES];
        _mm_store_ps(values, _mm256_cvtpd_ps(sums[g].low));
        _mm_store_ps(values + 4, _mm256_cvtpd_ps(sums[g].high));
        float* out = output + first[g];
        for (uint32_t l = 0; l < lanes[g]; ++l) {
            out[size_t{l} * up] = values[l];
        }
    }
}

// branch_sums for the last `count` (1 ... Count) branches of a block.
template <uint32_t Count>
BRIVELSTONE_AVX2 void last_branch_sums(uint32_t count, const BranchSet& set, const uint32_t* first,
                                       const uint32_t* lanes, uint32_t up, float* output) {
    if constexpr (Count > 1) {
        if (count < Count) {
            return last_branch_sums<Count - 1>(count, set, first, lanes, up, output);
        }
    }
    branch_sums<Count>(set, first, lanes, up, output);
}

}  // namespace

BRIVELSTONE_AVX2 void branch_planes_avx2(const BranchPlaneBlock& b) {
    const uint32_t up = b.up;
    const uint32_t n = b.taps_per_phase;
    // Output k of the block is output k mod L of its branch's run, lane k div L.
    const uint32_t whole_rounds = b.outputs / up;
    const uint32_t rest = b.outputs % up;
    const uint32_t branches = whole_rounds > 0 ? up : rest;
    const uint32_t most_lanes = rest > 0 ? whole_rounds + 1 : whole_rounds;
    // The last branch's window starts this many samples after the first's.
    const uint64_t last_start = (uint64_t{branches - 1} * b.down + b.phase) / up;
    // Whole tiles of eight entries; the planes have room for them.
    const uint64_t entries = (last_start + n + 7) / 8 * 8;
    fill_planes(b, entries, most_lanes);
    uint32_t phase = b.phase;
    uint64_t start = 0;
    for (uint32_t done = 0; done < branches;) {
        const double* rows[GROUPS];
        uint32_t offsets[GROUPS];
        uint32_t first[GROUPS];
        uint32_t lanes[GROUPS];
        // A set's windows start at most GROUPS * ceil(M / L) entries apart.
        const BlockPlan plan =
            plan_block<GROUPS>(up, b.down, phase, 0, 0, UINT64_MAX,
                               [&](uint32_t g, uint32_t branch_phase, uint64_t offset) {
                                   rows[g] = b.rows + size_t{branch_phase} * n;
                                   offsets[g] = static_cast<uint32_t>(offset);
                                   first[g] = done + g;
                                   lanes[g] = done + g < rest ? whole_rounds + 1 : whole_rounds;
                               });
        const uint32_t count = branches - done < GROUPS ? branches - done : GROUPS;
        const BranchSet set{rows, b.planes + start * LANES, offsets, n};
        if (count == GROUPS) {
            branch_sums<GROUPS>(set, first, lanes, up, b.output);
        } else {
            last_branch_sums<GROUPS - 1>(count, set, first, lanes, up, b.output);
        }
        phase = plan.phase;
        start += plan.pos;
        done += count;
    }
}

#endif
