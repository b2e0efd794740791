// SPDX-License-Identifier: Apache-2.0
// The converter's kernels: each computes a few outputs whose windows lie whole
// in one array, every output's sum in double, in ascending j, rounded once to
// single, so that every kernel gives the bits of the one-output kernel.
// The portable kernels are in resampler_kernels.cpp, the AVX2 kernels in
// resampler_kernels_avx2.cpp, and resampler_pick_kernels (resampler_kernel_pick.cpp)
// is the one place that decides which a converter uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/sample_conversion.h"

#if defined(__x86_64__) && defined(__GNUC__)
// The wide kernels are built for 64-bit x86 only and picked at run time;
// every other build keeps the portable kernels.
#define BRIVELSTONE_RESAMPLER_AVX2 1
#else
#define BRIVELSTONE_RESAMPLER_AVX2 0
#endif

// Outputs computed side by side by the portable kernel when their windows lie
// wholly in the input.
inline constexpr uint32_t OUTPUT_BLOCK = 4;
// Outputs computed side by side by the portable kernel for a single branch (L = 1).
inline constexpr uint32_t DECIMATOR_BLOCK = 8;
// Outputs per call of the wide kernel: two vectors of eight doubles (four
// vectors of four), enough independent sums to hide the additions' latency.
inline constexpr uint32_t WIDE_BLOCK = 16;
// The plane kernel: outputs per pass (eight vectors of four), passes per
// filling of the planes, and the largest M it serves (the planes take about
// M * PLANE_PASS * MAX_PLANE_PASSES + N doubles).
inline constexpr uint32_t PLANE_PASS = 32;
inline constexpr uint32_t MAX_PLANE_PASSES = 4;
inline constexpr uint32_t MAX_PLANE_DOWN = 16;
// The branch-plane kernel (L != 1): outputs L apart share one branch and
// their windows start M samples apart, so one vector holds BRANCH_PLANE_LANES
// such outputs; a block is at most BRANCH_PLANE_LANES * L consecutive outputs.
// It is picked only for M up to MAX_BRANCH_PLANE_DOWN, where one of the
// engine's chunks still gives three outputs per branch (with fewer the
// transposing kernel is faster).
inline constexpr uint32_t BRANCH_PLANE_LANES = 8;
inline constexpr uint32_t MAX_BRANCH_PLANE_DOWN = MAX_CHUNK_FRAMES / 3;
// The wide kernel's double table is built only up to this many coefficients
// (8 MiB); larger designs keep the portable kernels.
inline constexpr uint64_t MAX_WIDE_TAPS = uint64_t{1} << 20;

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

// One block of the branch-plane kernel: `outputs` consecutive outputs, at most
// BRANCH_PLANE_LANES * L, all of whose windows are complete in the combined
// sequence history ++ input. Output k's window starts at combined index
// pos + floor((k*M + phase) / L) and it uses reversed branch
// ((k+1)*M + phase) mod L. `planes` is working storage of
// branch_plane_floats(M, N) floats, aligned to 64 bytes.
struct BranchPlaneBlock {
    const double* rows;  // the reversed double branches, N entries each
    uint32_t taps_per_phase;
    uint32_t up;
    uint32_t down;
    uint32_t phase;  // the stream's phase before the first output
    const float* history;
    uint64_t held;
    const float* input;
    uint64_t input_count;
    uint64_t pos;
    uint32_t outputs;
    float* planes;
    float* output;
};
using BranchPlaneKernel = void (*)(const BranchPlaneBlock& block);

// Floats of branch-plane working storage for down factor M and N taps per
// branch: M + N entries, rounded up to whole tiles of eight.
inline uint64_t branch_plane_floats(uint32_t down, uint64_t taps_per_phase) {
    return (uint64_t{down} + taps_per_phase + 7) / 8 * 8 * BRANCH_PLANE_LANES;
}

// The wide kernels a converter uses; null members mean the portable kernels.
struct ResamplerWideKernels {
    WideBlockKernel wide_block;
    PlaneBlockKernel plane_block;
    BranchPlaneKernel branch_planes;
};

// The widest kernels a converter may use.
enum class ResamplerWidth { portable, avx2, avx512 };

// The wide kernels for up factor L, down factor M and L*N branch entries:
// none for `portable`, or unless the processor runs them and the branch table
// stays within MAX_WIDE_TAPS; the plane kernel only for decimators up to
// MAX_PLANE_DOWN, and the branch-plane kernel only for L != 1 and M up to
// MAX_BRANCH_PLANE_DOWN where filling its planes costs little beside the sums;
// each in its AVX-512 form where `widest` and the processor allow.
ResamplerWideKernels resampler_pick_kernels(uint32_t up, uint32_t down, uint64_t rows,
                                            ResamplerWidth widest);

// One output: sum over j ascending of h[j*L] * window[newest - j], in double,
// rounded once to single. The window is the held history (oldest samples)
// followed by the call's input; `input_terms` is how many of the newest taps
// fall on the input, `input_newest` the input sample for j = 0 and
// `history_newest` the history sample for j = input_terms.
float polyphase_output(const float* h, uint32_t stride, uint32_t taps_per_phase,
                       const float* input_newest, uint32_t input_terms,
                       const float* history_newest);

// OUTPUT_BLOCK outputs at once, each with its own branch `h[i]` and newest
// input sample `newest[i]`.
void polyphase_output_block(const float* const h[OUTPUT_BLOCK], uint32_t stride,
                            uint32_t taps_per_phase, const float* const newest[OUTPUT_BLOCK],
                            float* output);

// DECIMATOR_BLOCK consecutive outputs of a plain decimator: output i uses the
// window ending at newest + i*M.
void decimator_output_block(const float* h, uint32_t taps, const float* newest, uint32_t down,
                            float* output);

#if BRIVELSTONE_RESAMPLER_AVX2
// The AVX2 kernels, for processors that have AVX2 only.
void wide_block_avx2(const double* const* rows, const float* const* oldest, uint32_t taps_per_phase,
                     float* output);
// L = 1: rows[0] is the only branch.
void wide_block_one_branch_avx2(const double* const* rows, const float* const* oldest,
                                uint32_t taps_per_phase, float* output);
void plane_block_avx2(const double* row, uint32_t taps, uint32_t down, const float* oldest,
                      uint32_t passes, double* planes, size_t plane_stride, float* output);
// Sample t of the `samples` from `oldest` on to plane t mod M, entry t div M.
void resampler_fill_planes_avx2(const float* oldest, size_t samples, uint32_t down, double* planes,
                                size_t plane_stride);
// The AVX-512 kernels, for processors that have AVX-512 only.
void wide_block_avx512(const double* const* rows, const float* const* oldest,
                       uint32_t taps_per_phase, float* output);
void wide_block_one_branch_avx512(const double* const* rows, const float* const* oldest,
                                  uint32_t taps_per_phase, float* output);
void plane_block_avx512(const double* row, uint32_t taps, uint32_t down, const float* oldest,
                        uint32_t passes, double* planes, size_t plane_stride, float* output);
// The branch-plane kernel (resampler_kernels_branch_planes_avx512.cpp), and
// its AVX2 form (resampler_kernels_branch_planes_avx2.cpp).
void branch_planes_avx512(const BranchPlaneBlock& block);
void branch_planes_avx2(const BranchPlaneBlock& block);
#endif
