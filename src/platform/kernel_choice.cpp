// SPDX-License-Identifier: Apache-2.0
#include "platform/kernel_choice.h"

#if defined(BRIVELSTONE_KERNEL_HOOKS)
namespace {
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
