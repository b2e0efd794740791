// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/memory.h"
#include "support/allocation_walk.h"

// Attempts are counted from 1, starting at the call that sets the hook. The third allocation
// succeeds, so the failure happens once and does not last.
TEST(Memory, FailAtMakesExactlyTheNthAttemptFail) {
    mem_test_fail_at(2);
    void* first = mem_alloc(16);
    void* second = mem_alloc(16);
    void* third = mem_alloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    mem_free(first);
    mem_free(third);
}

TEST(Memory, FailFromMakesEveryLaterAttemptFail) {
    mem_test_fail_from(2);
    void* first = mem_alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(mem_alloc(8), nullptr);
    // A resize counts as an attempt like an allocation does. Because the old block survives the
    // failure, first still has to be freed below.
    EXPECT_EQ(mem_resize(first, 64), nullptr);  // a failed resize keeps the block
    // Without the reset, later allocations on this thread would go on failing, in the tests that
    // follow as well.
    mem_test_reset();
    mem_free(first);
}

TEST(Memory, LiveCountFollowsAllocAndFree) {
    // Counts are compared with the value at the start, so the test does not depend on what ran
    // earlier in the process.
    const int64_t before = mem_test_counters().live_blocks;
    void* block = mem_alloc(0);  // a zero size still gives a block
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mem_test_counters().live_blocks, before + 1);
    block = mem_resize(block, 1000);
    ASSERT_NE(block, nullptr);
    // A resize replaces one block with another, so the count stays the same even if the address
    // changes.
    EXPECT_EQ(mem_test_counters().live_blocks, before + 1);
    mem_free(block);
    mem_free(nullptr);
    EXPECT_EQ(mem_test_counters().live_blocks, before);
}

TEST(Memory, ResizeKeepsContents) {
    auto* bytes = static_cast<unsigned char*>(mem_alloc(4));
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, "abcd", 4);
    bytes = static_cast<unsigned char*>(mem_resize(bytes, 1 << 20));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "abcd", 4), 0);
    mem_free(bytes);
}

TEST(Memory, ArrayAllocationRefusesAWrappingSize) {
    // The first product is two more than the range of size_t holds and would wrap to 2, so an
    // unchecked multiplication would return a tiny block for a huge array. The second overflows as
    // well, with 8 bytes per double.
    EXPECT_EQ(mem_alloc_array(SIZE_MAX / 2 + 2, 2), nullptr);
    EXPECT_EQ(mem_alloc_n<double>(SIZE_MAX / 4), nullptr);
}

TEST(Memory, HooksArePerThread) {
    mem_test_fail_from(1);
    void* other = nullptr;
    // The hook is set on the main thread only, so the worker's allocation must succeed. The join
    // comes before other is read.
    std::thread worker([&] { other = mem_alloc(32); });
    worker.join();
    mem_test_reset();
    EXPECT_NE(other, nullptr);
    std::free(other);  // obtained on the worker thread; release outside its count
}

TEST(Memory, WalkVisitsEveryAllocation) {
    uint64_t failures_seen = 0;
    const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
        void* a = mem_alloc(1);
        void* b = mem_alloc(1);
        void* c = mem_alloc(1);
        // Counts the null results over all passes. Three in total for three allocations means that
        // each failing pass lost exactly one; if later attempts failed too, the sum would be 3 + 2
        // + 1 = 6.
        failures_seen += (a == nullptr) + (b == nullptr) + (c == nullptr);
        EXPECT_EQ(fail_at == 0, a && b && c);
        mem_free(a);
        mem_free(b);
        mem_free(c);
    });
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(failures_seen, 3u);
}
