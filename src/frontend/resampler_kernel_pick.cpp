// SPDX-License-Identifier: Apache-2.0
// The one place that decides which kernels a converter computes with.
#include "frontend/resampler_kernels.h"
#include "platform/kernel_choice.h"

ResamplerWideKernels resampler_pick_kernels([[maybe_unused]] uint32_t up,
                                            [[maybe_unused]] uint32_t down,
                                            [[maybe_unused]] uint64_t rows,
                                            [[maybe_unused]] ResamplerWidth widest) {
    ResamplerWideKernels kernels{nullptr, nullptr, nullptr};
#if BRIVELSTONE_RESAMPLER_AVX2
    if (widest == ResamplerWidth::portable || rows > MAX_WIDE_TAPS ||
        !wide_kernels_available(WideKernelSet::avx2)) {
        return kernels;
    }
    const bool avx512 =
        widest == ResamplerWidth::avx512 && wide_kernels_available(WideKernelSet::avx512);
    if (avx512) {
        kernels.wide_block = up == 1 ? wide_block_one_branch_avx512 : wide_block_avx512;
    } else {
        kernels.wide_block = up == 1 ? wide_block_one_branch_avx2 : wide_block_avx2;
    }
    if (up == 1 && down <= MAX_PLANE_DOWN) {
        kernels.plane_block = avx512 ? plane_block_avx512 : plane_block_avx2;
    }
    // A block fills about (M + N) * BRANCH_PLANE_LANES plane samples and makes
    // about L * N vector multiply-adds; with more than twice as many samples
    // as those (small L, many taps) the transposing kernel is as fast.
    const uint64_t taps_per_phase = rows / up;
    if (up != 1 && down <= MAX_BRANCH_PLANE_DOWN &&
        branch_plane_floats(down, taps_per_phase) <= 2 * rows) {
        kernels.branch_planes = avx512 ? branch_planes_avx512 : branch_planes_avx2;
    }
#endif
    return kernels;
}
