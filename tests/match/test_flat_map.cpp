// SPDX-License-Identifier: Apache-2.0
// The vote's hash map: every key kept once with its value, through growth,
// and iteration in the order the keys came.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "flat_map.h"

namespace bm = brivelstone::match;

namespace {

TEST(FlatMap, KeepsEveryKeyOnceThroughGrowthAndIteratesInArrivalOrder) {
    // Keys of the vote's shape (track above the low 24 bits), with
    // collisions of the low bits; sized too small, so it grows many times.
    bm::FlatMap<uint32_t> map(1);
    std::map<uint64_t, uint32_t> expected;
    std::vector<uint64_t> arrival;
    for (uint64_t i = 0; i < 5000; ++i) {
        const uint64_t key = (i % 97) << 24 ^ (i * 7919 % 1024);
        if (expected.find(key) == expected.end())
            arrival.push_back(key);
        map[key] += static_cast<uint32_t>(i % 5 + 1);
        expected[key] += static_cast<uint32_t>(i % 5 + 1);
    }
    ASSERT_EQ(map.size(), expected.size());
    std::vector<uint64_t> seen;
    for (const auto& [key, value] : map) {
        seen.push_back(key);
        EXPECT_EQ(value, expected[key]) << key;
    }
    EXPECT_EQ(seen, arrival);
    for (const auto& [key, value] : expected) {
        const uint32_t* found = map.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value);
    }
    EXPECT_EQ(map.find(uint64_t{1} << 40), nullptr);
}

TEST(FlatMap, AnEmptyMapIteratesNothing) {
    const bm::FlatMap<uint32_t> map;
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.begin() != map.end());
    EXPECT_EQ(map.find(0), nullptr);
}

}  // namespace
