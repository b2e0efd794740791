// SPDX-License-Identifier: Apache-2.0
// The branch-plane kernel for designed filters (L != 1), in AVX-512. Outputs
// k, k + L, k + 2L, ... use the same branch and their windows start exactly M
// samples apart, so the call's samples are laid out once as planes: entry t
// holds, in lane l, combined sample first + t + l*M. For one branch, tap m of
// eight such outputs is then one aligned vector of entry (window + m) times
// one broadcast coefficient: no transposes. Each lane is one output's own sum
// in double, in ascending j (m from N - 1 down), rounded once to single; the
// product of two floats is exact in double, so the fused multiply-add gives
// the bits of the scalar kernel's multiply and add.
#include "frontend/resampler_kernels.h"

#if BRIVELSTONE_RESAMPLER_AVX2

#include <immintrin.h>

#include "frontend/resampler_plan.h"
#include "frontend/resampler_transpose_avx512.h"

#define BRIVELSTONE_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 intrinsics start from an undefined vector, which its
// -Wuninitialized and -Wmaybe-uninitialized take for a read of an
// uninitialised value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

constexpr uint32_t LANES = BRANCH_PLANE_LANES;
// Branches summed side by side, enough independent chains of additions to
// hide their latency.
constexpr uint32_t GROUPS = 6;

// Eight combined samples from `from` on, widened to double; zeros past the
// end of the input.
BRIVELSTONE_AVX512 inline __m512d eight_samples(const BranchPlaneBlock& b, uint64_t from) {
    const uint64_t end = b.held + b.input_count;
    if (from >= b.held && from + 8 <= end) {
        return _mm512_cvtps_pd(_mm256_loadu_ps(b.input + (from - b.held)));
    }
    if (from + 8 <= b.held) {
        return _mm512_cvtps_pd(_mm256_loadu_ps(b.history + from));
    }
    alignas(64) double values[8];
    for (uint64_t i = 0; i < 8; ++i) {
        const uint64_t at = from + i;
        values[i] = at < b.held  ? static_cast<double>(b.history[at])
                    : at < end ? static_cast<double>(b.input[at - b.held])
                               : 0.0;
    }
    return _mm512_load_pd(values);
}

// Plane entries 0 ... entries - 1 (a multiple of eight) for lanes below
// `lanes`, eight entries at a time: lane l's eight samples from
// pos + t + l*M, transposed so that each entry is one vector. Lanes from
// `lanes` on get zeros.
BRIVELSTONE_AVX512 void fill_planes(const BranchPlaneBlock& b, uint64_t entries, uint32_t lanes) {
    for (uint64_t t = 0; t < entries; t += 8) {
        __m512d tile[LANES];
        for (uint32_t l = 0; l < LANES; ++l) {
            tile[l] = l < lanes ? eight_samples(b, b.pos + t + uint64_t{l} * b.down)
                                : _mm512_setzero_pd();
        }
        transpose8(tile);
        for (uint32_t i = 0; i < LANES; ++i) {
            _mm512_store_pd(b.planes + (t + i) * LANES, tile[i]);
        }
    }
}

// `Count` branches of the block: rows[g] is branch g's reversed row,
// windows[g] its window's first plane entry, first[g] the index of its first
// output in the block and lanes[g] how many of its outputs (L apart) belong
// to the block.
template <uint32_t Count>
BRIVELSTONE_AVX512 void branch_sums(const double* const* rows, const double* const* windows,
                                    const uint32_t* first, const uint32_t* lanes, uint32_t taps,
                                    uint32_t up, float* output) {
    __m512d sums[Count];
    for (uint32_t g = 0; g < Count; ++g) {
        sums[g] = _mm512_setzero_pd();
    }
    for (uint32_t m = taps; m-- > 0;) {
        for (uint32_t g = 0; g < Count; ++g) {
            const __m512d samples = _mm512_load_pd(windows[g] + size_t{m} * LANES);
            sums[g] = _mm512_fmadd_pd(_mm512_set1_pd(rows[g][m]), samples, sums[g]);
        }
    }
    for (uint32_t g = 0; g < Count; ++g) {
        alignas(32) float values[LANES];
        _mm256_store_ps(values, _mm512_cvtpd_ps(sums[g]));
        float* out = output + first[g];
        for (uint32_t l = 0; l < lanes[g]; ++l) {
            out[size_t{l} * up] = values[l];
        }
    }
}

// branch_sums for the last `count` (below GROUPS) branches of a block.
BRIVELSTONE_AVX512 void last_branch_sums(uint32_t count, const double* const* rows,
                                         const double* const* windows, const uint32_t* first,
                                         const uint32_t* lanes, uint32_t taps, uint32_t up,
                                         float* output) {
    static_assert(GROUPS <= 8, "one case per remainder");
    switch (count) {
        case 7:
            return branch_sums<7>(rows, windows, first, lanes, taps, up, output);
        case 6:
            return branch_sums<6>(rows, windows, first, lanes, taps, up, output);
        case 5:
            return branch_sums<5>(rows, windows, first, lanes, taps, up, output);
        case 4:
            return branch_sums<4>(rows, windows, first, lanes, taps, up, output);
        case 3:
            return branch_sums<3>(rows, windows, first, lanes, taps, up, output);
        case 2:
            return branch_sums<2>(rows, windows, first, lanes, taps, up, output);
        default:
            return branch_sums<1>(rows, windows, first, lanes, taps, up, output);
    }
}

}  // namespace

BRIVELSTONE_AVX512 void branch_planes_avx512(const BranchPlaneBlock& b) {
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
        const double* windows[GROUPS];
        uint32_t first[GROUPS];
        uint32_t lanes[GROUPS];
        const BlockPlan plan = plan_block<GROUPS>(
            up, b.down, phase, start, 0, UINT64_MAX,
            [&](uint32_t g, uint32_t branch_phase, uint64_t window_start) {
                rows[g] = b.rows + size_t{branch_phase} * n;
                windows[g] = b.planes + window_start * LANES;
                first[g] = done + g;
                lanes[g] = done + g < rest ? whole_rounds + 1 : whole_rounds;
            });
        const uint32_t count = branches - done < GROUPS ? branches - done : GROUPS;
        if (count == GROUPS) {
            branch_sums<GROUPS>(rows, windows, first, lanes, n, up, b.output);
        } else {
            last_branch_sums(count, rows, windows, first, lanes, n, up, b.output);
        }
        phase = plan.phase;
        start = plan.pos;
        done += count;
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
