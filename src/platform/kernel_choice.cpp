// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel_choice.h"

#if defined(BRIVELSTONE_KERNEL_HOOKS)
namespace {
// Answers whether a wide kernel may run by combining a permission, which is a per-thread flag in
// builds with the test hooks and constantly true otherwise, with the processor's reported
// features.
thread_local bool portable_only = false;
}  // namespace

bool wide_kernels_allowed() {
    return !portable_only;
}
void kernel_test_force_portable(bool portable) {
    portable_only = portable;
}
bool kernel_test_hooks_available() {
    return true;
}
#else
bool wide_kernels_allowed() {
    return true;
}
void kernel_test_force_portable(bool) {}
bool kernel_test_hooks_available() {
    return false;
}
#endif

bool wide_kernels_available([[maybe_unused]] WideKernelSet set) {
#if defined(__x86_64__)
    // A forbidden thread gets false whatever the processor supports.
    if (!wide_kernels_allowed())
        return false;
    switch (set) {
        case WideKernelSet::avx2:
            return __builtin_cpu_supports("avx2");
        case WideKernelSet::avx512:
            return __builtin_cpu_supports("avx512f");
        case WideKernelSet::avx512_words:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
        case WideKernelSet::avx512_dq:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    }
#endif
    // Reached on other processors, and for a set value that matches no case.
    return false;
}
