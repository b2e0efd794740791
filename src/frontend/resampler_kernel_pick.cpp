// SPDX-License-Identifier: Apache-2.0
// The one place that decides which kernels a converter computes with.
#include "frontend/resampler_kernels.h"

ResamplerWideKernels resampler_pick_kernels([[maybe_unused]] uint32_t up,
                                            [[maybe_unused]] uint32_t down,
                                            [[maybe_unused]] uint64_t rows,
                                            [[maybe_unused]] bool allow_wide) {
    ResamplerWideKernels kernels{nullptr, nullptr};
#if BRIVELSTONE_RESAMPLER_AVX2
    if (!allow_wide || rows > MAX_WIDE_TAPS || !__builtin_cpu_supports("avx2")) {
        return kernels;
    }
    kernels.wide_block = up == 1 ? wide_block_one_branch_avx2 : wide_block_avx2;
    if (up == 1 && down <= MAX_PLANE_DOWN) {
        kernels.plane_block = plane_block_avx2;
    }
#endif
    return kernels;
}
