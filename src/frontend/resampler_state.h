// SPDX-License-Identifier: Apache-2.0
// The converter's record, shared by its creation (resampler.cpp) and its
// streaming step (resampler_process.cpp); nothing outside the frontend sees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/resampler_kernels.h"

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
    // way in memory. The preset design's is shared read-only data; any other
    // lives in the history's block, after the history.
    WideBlockKernel wide_block;
    const double* reversed_rows;
    // For decimators (L = 1, small M) with the wide kernel: the input split
    // into M planes of doubles, plane r holding samples r, r + M, r + 2M...,
    // so that the samples of four consecutive outputs for one tap are
    // neighbours. Also in the history's block, after the branch table.
    PlaneBlockKernel plane_block;
    double* planes;
    size_t plane_stride;  // doubles per plane
    // For designed filters (L != 1, M up to MAX_BRANCH_PLANE_DOWN) with the
    // wide kernels: the branch-plane kernel, which computes every output of a call
    // whose window is complete, and its planes, 64-byte aligned, in the
    // history's block after the branch table. Such converters have no bridge.
    BranchPlaneKernel branch_planes;
    float* branch_plane_store;
    // With the wide kernel: room for the history followed by the start of a
    // call's input, so that the first outputs of a call, whose windows begin
    // in the history, are computed eight at a time too. Last in the block.
    float* bridge;
    uint32_t bridge_reach;  // input samples the bridge takes after the history
};
