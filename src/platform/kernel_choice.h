// SPDX-License-Identifier: Apache-2.0
// Whether the kernels that are picked at run time for the processor (the wide
// AVX2 and AVX-512 ones of 64-bit x86 builds) may be used.
//
// They may, except where a test has forbidden them: in builds with
// BRIVELSTONE_KERNEL_HOOKS a test or fuzz target can make the current thread
// run the portable kernels only, which is what builds without wide kernels
// (the 32-bit ones, the DLL among them) always run. Every place that picks a
// wide kernel asks wide_kernels_available() for the set it needs; the
// resampler asks when a converter is created, the others at every call.
#pragma once

// False while the current thread has forbidden the wide kernels.
bool wide_kernels_allowed();

// The instruction sets the wide kernels are written for; each place that
// picks a kernel names the set its kernel needs.
enum class WideKernelSet {
    avx2,
    avx512,        // AVX-512 Foundation
    avx512_words,  // AVX-512 Foundation and Byte and Word
    avx512_dq,     // AVX-512 Foundation and Doubleword and Quadword
};

// The one question every pick asks: the wide kernels are allowed on this
// thread and the processor has `set`. Always false outside 64-bit x86,
// where no wide kernel is built.
bool wide_kernels_available(WideKernelSet set);

// Test hook, per thread: true makes this thread's converters, transforms and
// conversions created or run from now on use the portable kernels; false
// allows the wide ones again. Has no effect without BRIVELSTONE_KERNEL_HOOKS.
void kernel_test_force_portable(bool portable);
bool kernel_test_hooks_available();
