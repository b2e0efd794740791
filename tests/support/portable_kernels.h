// SPDX-License-Identifier: Apache-2.0
// Runs the enclosing scope on the portable kernels only, as the 32-bit builds
// do, or on the kernels picked for the processor; the thread's earlier choice
// returns with the scope's end.
#pragma once

#include "platform/kernel_choice.h"

class KernelChoiceScope {
public:
    explicit KernelChoiceScope(bool portable) : earlier_portable_(!wide_kernels_allowed()) {
        kernel_test_force_portable(portable);
    }
    ~KernelChoiceScope() { kernel_test_force_portable(earlier_portable_); }
    KernelChoiceScope(const KernelChoiceScope&) = delete;
    KernelChoiceScope& operator=(const KernelChoiceScope&) = delete;

private:
    bool earlier_portable_;
};

// The two ways every kernel test runs: as picked for this processor, and portable only.
struct KernelChoice {
    const char* name;
    bool portable;
};
inline constexpr KernelChoice KERNEL_CHOICES[] = {{"picked", false}, {"portable", true}};
