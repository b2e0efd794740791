// SPDX-License-Identifier: Apache-2.0
// Test main of the unit tests: every test must give back every block it
// obtained from the module's allocator.
#include <gtest/gtest.h>

#include "platform/memory.h"

namespace {

class LeakCheck : public testing::EmptyTestEventListener {
    int64_t live_at_start_ = 0;

    void OnTestStart(const testing::TestInfo&) override {
        mem_test_reset();
        live_at_start_ = mem_test_counters().live_blocks;
    }
    void OnTestEnd(const testing::TestInfo&) override {
        mem_test_reset();
        EXPECT_EQ(mem_test_counters().live_blocks, live_at_start_)
            << "the test left module allocations behind";
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck);
    return RUN_ALL_TESTS();
}
