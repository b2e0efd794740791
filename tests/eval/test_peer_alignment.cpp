// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <random>

#include "peer_fpcalc.h"

namespace brivelstone::eval {
namespace {

// The output of std::mt19937 is fixed by the C++ standard, so a seed gives the same items on every
// platform. Different seeds keep query and reference unrelated.
std::vector<uint32_t> random_items(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> items(count);
    for (auto& item : items)
        item = static_cast<uint32_t>(random());
    return items;
}

TEST(PeerAlignment, FindsAPlantedExcerptAtItsOffsetWithItsBitErrors) {
    struct Case {
        std::ptrdiff_t shift;  // the query's first item in the reference
        size_t length;
    };
    const std::vector<uint32_t> reference = random_items(500, 1);
    // The reference has 500 items. Shift 420 ends flush with it (420 + 80 = 500), -5 hangs 5 items
    // off the front and overlaps in 55, and 470 runs off the end and overlaps in 30.
    for (const Case& c : {Case{37, 80}, Case{0, 80}, Case{420, 80}, Case{-5, 60}, Case{470, 60}}) {
        SCOPED_TRACE(c.shift);
        std::vector<uint32_t> query = random_items(c.length, 2);
        size_t overlap = 0;
        for (size_t i = 0; i < c.length; ++i) {
            const std::ptrdiff_t at = c.shift + static_cast<std::ptrdiff_t>(i);
            // Query items outside the reference stay random, so counting them would spoil the
            // expected error rate.
            if (at < 0 || at >= static_cast<std::ptrdiff_t>(reference.size()))
                continue;
            query[i] = reference[static_cast<size_t>(at)];
            ++overlap;
        }
        // Four wrong bits in the overlap.
        const size_t first = c.shift < 0 ? static_cast<size_t>(-c.shift) : 0;
        // 0x3 flips two bits and 0x80000001 flips the top and bottom bits, four in all.
        query[first] ^= 0x3u;
        query[first + 1] ^= 0x80000001u;
        const PeerAlignment best = peer_align(query, reference, 30);
        EXPECT_DOUBLE_EQ(best.offset_seconds, static_cast<double>(c.shift) * kPeerItemSeconds);
        // Only overlapping items count: 4 / (32 * 80) for a full match, 4 / (32 * 30) at shift
        // 470.
        EXPECT_DOUBLE_EQ(best.bit_error_rate, 4.0 / (32.0 * static_cast<double>(overlap)));
    }
}

TEST(PeerAlignment, UnrelatedItemsSitNearHalfTheBitsAndEmptyInputHasNoAlignment) {
    const PeerAlignment unrelated = peer_align(random_items(80, 3), random_items(500, 4), 60);
    EXPECT_GT(unrelated.bit_error_rate, 0.35);
    // Unrelated bits differ about half the time, and choosing the best of many offsets pulls the
    // result below 0.5.
    EXPECT_LT(unrelated.bit_error_rate, 0.5);
    EXPECT_EQ(peer_align({}, random_items(10, 5), 60).bit_error_rate, 1.0);
}

}  // namespace
}  // namespace brivelstone::eval
