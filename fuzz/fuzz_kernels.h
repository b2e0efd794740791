// SPDX-License-Identifier: Apache-2.0
// Which kernels a fuzz run (or replay) uses. BRIVELSTONE_FUZZ_KERNELS=portable
// makes the module run its portable kernels only, which is what the 32-bit
// builds (the DLL among them) always run; unset or "wide", it runs the
// kernels picked for the processor. Every target calls fuzz_choose_kernels()
// at the start of each input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel_choice.h"

inline bool fuzz_kernels_portable() {
    static const bool portable = [] {
        const char* choice = std::getenv("BRIVELSTONE_FUZZ_KERNELS");
        const bool wants_portable = choice != nullptr && std::strcmp(choice, "portable") == 0;
        if (choice != nullptr && !wants_portable && std::strcmp(choice, "wide") != 0) {
            std::fprintf(stderr, "BRIVELSTONE_FUZZ_KERNELS must be portable or wide\n");
            std::abort();
        }
        if (wants_portable && !kernel_test_hooks_available()) {
            std::fprintf(stderr, "this build cannot force the portable kernels\n");
            std::abort();
        }
        return wants_portable;
    }();
    return portable;
}

// The setting is per thread; set it for the thread that runs the input.
inline void fuzz_choose_kernels() {
    kernel_test_force_portable(fuzz_kernels_portable());
}
