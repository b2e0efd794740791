// SPDX-License-Identifier: Apache-2.0
// Features and keys from a Raw block built by hand, and the blocks refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "brivelstone/match/error.h"
#include "brivelstone/match/features.h"

namespace bm = brivelstone::match;

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int b = 0; b < 4; ++b)
        out.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

void put_float(std::vector<uint8_t>& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits);
}

// The module's layout: version, skipped samples, version, bands, frames, then
// band by band, frame by frame, (energy, rms).
std::vector<uint8_t> raw_block(uint32_t skipped, const std::vector<std::vector<float>>& frames) {
    std::vector<uint8_t> out;
    const uint32_t bands = static_cast<uint32_t>(frames.front().size());
    put_u32(out, 1);
    put_u32(out, skipped);
    put_u32(out, 1);
    put_u32(out, bands);
    put_u32(out, static_cast<uint32_t>(frames.size()));
    for (uint32_t b = 0; b < bands; ++b) {
        for (const auto& frame : frames) {
            put_float(out, frame[b]);
            put_float(out, 0.5f);  // rms: not used
        }
    }
    return out;
}

}  // namespace

TEST(Features, AHandCheckedFrame) {
    // Three bands, energies 1, 10 and 100 (total 111): ln(E + 0.111) is
    // 0.105261, 2.313624 and 4.606280; minus their mean 2.341721 that is
    // -2.236461, -0.028097, 2.264558, of length 3.182887; so the unit vector
    // is (-0.702652, -0.008828, 0.711479). The second and third frames are silent.
    const std::vector<uint8_t> block =
        raw_block(2205, {{1.0f, 10.0f, 100.0f}, {0, 0, 0}, {0, 0, 0}});
    const bm::RawFrames raw = bm::parse_raw_block(block.data(), block.size());
    EXPECT_EQ(raw.band_count, 3u);
    EXPECT_EQ(raw.frame_count, 3u);
    EXPECT_EQ(raw.skipped_samples, 2205u);
    const bm::Features features = bm::features_from_raw(raw, 1.5);
    EXPECT_NEAR(features.start_seconds, 1.5 + 2205 / 11025.0, 1e-12);
    const float expected[3] = {-0.702652f, -0.008828f, 0.711479f};
    for (int b = 0; b < 3; ++b)
        EXPECT_NEAR(features.frame(0)[b], expected[b], 2e-6) << "band " << b;
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(features.frame(1)[b], 0.0f);
    EXPECT_FALSE(bm::features_are_silent(features));
    // Rising bands give the bits 11 in frame 0, the silent frame 2 (frame 0's
    // key partner, kKeyFrameGap on) 00: key 0b1100.
    static_assert(bm::kKeyFrameGap == 2);
    const std::vector<uint32_t> keys = bm::frame_keys(features);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], 0b1100u);
}

TEST(Features, GainDoesNotMoveTheFeatures) {
    const std::vector<uint8_t> quiet = raw_block(0, {{3, 1, 4, 1, 5}, {9, 2, 6, 5, 3}});
    const std::vector<uint8_t> loud =
        raw_block(0, {{300, 100, 400, 100, 500}, {900, 200, 600, 500, 300}});
    const bm::Features a = bm::features_from_raw(bm::parse_raw_block(quiet.data(), quiet.size()));
    const bm::Features b = bm::features_from_raw(bm::parse_raw_block(loud.data(), loud.size()));
    for (size_t i = 0; i < a.values.size(); ++i)
        EXPECT_NEAR(a.values[i], b.values[i], 1e-6);
}

TEST(Features, ProbesFlipTheWeakestBits) {
    // Frame 0 bands 0, 1, 1.01, 3: the difference 1 -> 1.01 is the weakest.
    // Frame 1 (flat, all zero) is no part of key 0: frame 2 is its partner.
    const std::vector<uint8_t> block = raw_block(0, {{1, 2, 2.02f, 8}, {5, 5, 5, 5}, {8, 4, 2, 1}});
    const bm::Features features =
        bm::features_from_raw(bm::parse_raw_block(block.data(), block.size()));
    const std::vector<bm::KeyProbe> probes = bm::query_probes(features, 1);
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[0].key, 0b111000u);
    // The middle difference of frame 0 is bit 4 of the key (bits 5..3 frame 0).
    EXPECT_EQ(probes[1].key, 0b101000u);

    // With pairs: the key, the weakest bit, the two weakest together, the second weakest.
    const std::vector<bm::KeyProbe> paired = bm::query_probes(features, 2, true);
    ASSERT_EQ(paired.size(), 4u);
    EXPECT_EQ(paired[1].key, 0b101000u);
    EXPECT_NE(paired[3].key, paired[0].key);
    EXPECT_EQ(paired[2].key, paired[1].key ^ paired[3].key ^ paired[0].key);
}

TEST(Features, TimeScaledFramesAreReadBetweenTheirNeighbours) {
    bm::Features features;
    features.band_count = 2;
    features.frame_count = 3;
    features.start_seconds = 1.5;
    features.values = {0, 1, 1, 0, 2, 2};
    // A copy 25 % faster than its original: the original's grid reads it at
    // 0, 0.8 and 1.6 of its frames.
    const bm::Features faster = bm::time_scaled(features, 1.25);
    ASSERT_EQ(faster.frame_count, 3u);
    EXPECT_EQ(faster.band_count, 2u);
    EXPECT_EQ(faster.start_seconds, 1.5);
    const float expected[] = {0, 1, 0.8f, 0.2f, 1.6f, 1.2f};
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_NEAR(faster.values[i], expected[i], 1e-6) << i;
    // Half as fast as its original: every second frame; twice as fast:
    // every frame and the midpoints between them.
    const bm::Features slower = bm::time_scaled(features, 0.5);
    ASSERT_EQ(slower.frame_count, 2u);
    EXPECT_NEAR(slower.values[2], 2, 1e-6);
    EXPECT_NEAR(slower.values[3], 2, 1e-6);
    const bm::Features twice = bm::time_scaled(features, 2);
    ASSERT_EQ(twice.frame_count, 5u);
    EXPECT_NEAR(twice.values[2], 0.5, 1e-6);
    EXPECT_NEAR(twice.values[3], 0.5, 1e-6);
    EXPECT_NEAR(twice.values[8], 2, 1e-6);
}

TEST(Features, BlocksThatAreRefused) {
    const std::vector<uint8_t> good = raw_block(0, {{1, 2, 3}, {3, 2, 1}});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than its header", {good.begin(), good.begin() + 10}});
    cases.push_back({"one byte short", {good.begin(), good.end() - 1}});
    cases.push_back({"one byte long", good});
    cases.back().bytes.push_back(0);
    cases.push_back({"engine version 2", good});
    cases.back().bytes[0] = 2;
    cases.push_back({"state version 0", good});
    cases.back().bytes[8] = 0;
    cases.push_back({"one band", raw_block(0, {{1}, {2}})});
    cases.push_back({"17 bands", raw_block(0, {std::vector<float>(17, 1.0f)})});
    // A frame count that would wrap a 32-bit size.
    cases.push_back({"huge frame count", good});
    cases.back().bytes[16] = 0xff;
    cases.back().bytes[17] = 0xff;
    cases.back().bytes[18] = 0xff;
    cases.back().bytes[19] = 0x7f;
    for (const Case& c : cases) {
        try {
            bm::parse_raw_block(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const bm::MatchError& error) {
            EXPECT_EQ(error.kind(), bm::MatchError::Kind::BadRawBlock) << c.what;
        }
    }
}
