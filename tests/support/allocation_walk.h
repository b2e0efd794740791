// SPDX-License-Identifier: Apache-2.0
// The out-of-storage walk: run an operation once to count its allocations,
// then once per allocation with exactly that one failing, and require after
// every run that the thread holds no more blocks than before.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/memory.h"

// `operation(fail_at)` runs the code under test; fail_at is 0 for the counting
// run and the 1-based index of the failing allocation otherwise. It checks its
// own outcome (for example "creation gives null") and releases what it made.
// Returns the number of allocations of the counting run.
template <typename Operation>
uint64_t walk_allocation_failures(Operation&& operation) {
    if (!mem_test_hooks_available()) {
        ADD_FAILURE() << "allocation hooks are not compiled into this build";
        return 0;
    }
    const int64_t live_before = mem_test_counters().live_blocks;
    mem_test_reset();
    operation(uint64_t{0});
    const uint64_t count = mem_test_counters().allocations;
    mem_test_reset();
    EXPECT_EQ(mem_test_counters().live_blocks, live_before) << "counting run leaked";
    for (uint64_t n = 1; n <= count; ++n) {
        mem_test_fail_at(n);
        operation(n);
        mem_test_reset();
        EXPECT_EQ(mem_test_counters().live_blocks, live_before)
            << "blocks left allocated when allocation " << n << " of " << count << " failed";
    }
    return count;
}
