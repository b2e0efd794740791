// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/tick_count.h"

TEST(TickCount, AdvancesInMilliseconds) {
    const uint32_t start = tick_count_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t elapsed = tick_elapsed_ms(start, tick_count_ms());
    // One millisecond below the sleep leaves room for truncated ticks; the upper bound is loose
    // for busy machines.
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 60000u);
}

TEST(TickCount, DifferencesSurviveAWrap) {
    // 16 ticks reach zero and 16 more follow, 32 in all.
    EXPECT_EQ(tick_elapsed_ms(0xFFFFFFF0u, 0x10u), 0x20u);
    EXPECT_EQ(tick_elapsed_ms(5, 5), 0u);
}
