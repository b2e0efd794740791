// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/fingerprint_output.h"
#include "engine/fingerprint_state.h"
#include "engine_test_support.h"
#include "support/allocation_walk.h"

namespace {

// Frames for B bands whose values follow a simple pattern.
std::vector<std::vector<BandPair>> pattern_frames(uint32_t bands, uint32_t frames) {
    // Indexed frame first, then band, whereas the raw block stores band first, so an index mix-up
    // between the two shows in the tests.
    std::vector<std::vector<BandPair>> out(frames, std::vector<BandPair>(bands));
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < bands; ++i) {
            // Band 3 of frame 5 gets energy 4000 + 925 = 4925 and RMS 12 + 2.5 + 0.15 = 14.65. The
            // term with i * f matters: without it the RMS values of every band would spread by the
            // same amount over the frames, and swapped bands would go unnoticed in the variation
            // half.
            out[f][i] = {1000.0f * (i + 1) + 37.0f * f * f,
                         3.0f * (i + 1) + 0.5f * f + 0.01f * i * f};
        }
    }
    return out;
}

// Takes a non-const state because writing the Traditional block may first compute it and set
// output_valid. The block holds 4 bytes per band, so 15 bands give 60 bytes and 30 values: the
// energy half first, then the variation half.
std::vector<int16_t> traditional_of(FingerprintState* state) {
    std::vector<uint8_t> block(fingerprint_state_traditional_size(state));
    EXPECT_EQ(fingerprint_state_write_traditional(state, block.data(),
                                                  static_cast<uint32_t>(block.size())),
              block.size());
    std::vector<int16_t> values;
    // Testing i + 1 rather than i keeps the two-byte read inside the block and also ends the loop
    // at once for an empty one.
    for (size_t i = 0; i + 1 < block.size(); i += 2)
        values.push_back(get_le16(&block[i]));
    return values;
}

// Sizes the buffer from the state itself and expects exactly that many bytes back, so two results
// can be compared as whole blocks to show that a state has or has not changed.
std::vector<uint8_t> raw_of(const FingerprintState* state) {
    std::vector<uint8_t> block(fingerprint_state_raw_size(state));
    EXPECT_EQ(fingerprint_state_write_raw(state, block.data(), static_cast<uint32_t>(block.size())),
              block.size());
    return block;
}

// The Traditional values computed from their definition in the plainest form.
std::vector<int16_t> reference_traditional(const std::vector<std::vector<BandPair>>& frames,
                                           uint32_t bands, double scaling) {
    // The frame count is signed and may be 0 or 1. Those cases are not branched on: they run into
    // 0 / 0 further down, and traditional_value turns the resulting NaN into 0.
    const int32_t n = static_cast<int32_t>(frames.size());
    std::vector<float> s(bands), v(bands);
    double p = 0.0, q = 0.0;
    for (uint32_t i = 0; i < bands; ++i) {
        double sum_e = 0.0, sum_r = 0.0;
        for (const auto& f : frames) {
            sum_e += f[i].energy;
            sum_r += f[i].rms;
        }
        // The level is the root of the mean energy. The array keeps it rounded to float, while the
        // total p adds up the unrounded double; the results are compared for equality, so this mix
        // of precisions is part of the definition.
        const double level = std::sqrt(sum_e / n);
        s[i] = static_cast<float>(level);
        p += level;
        // The sum is rounded to float before the division and the quotient is rounded again. Doing
        // it all in double could move a deviation slightly and, after truncation, change a value
        // by one.
        const float mean = static_cast<float>(static_cast<float>(sum_r) /
                                              static_cast<double>(static_cast<uint32_t>(n)));
        double sum_d = 0.0;
        for (const auto& f : frames)
            sum_d +=
                (static_cast<double>(f[i].rms) - mean) * (static_cast<double>(f[i].rms) - mean);
        // This is the sample deviation, divided by n - 1. A single frame gives 0 / 0, hence NaN,
        // which spreads through q to the whole variation half.
        const double variation = std::sqrt(sum_d / (n - 1));
        v[i] = static_cast<float>(variation);
        q += variation;
    }
    std::vector<int16_t> out(2 * bands);
    for (uint32_t i = 0; i < bands; ++i) {
        // Each value is the band's share of the total, times the scaling. If the total is 0 or NaN
        // the share is NaN and the value becomes 0.
        out[i] = traditional_value(scaling * static_cast<float>(s[i] / p));
        out[bands + i] = traditional_value(scaling * static_cast<float>(v[i] / q));
    }
    return out;
}

}  // namespace

// The product is truncated toward zero and then cut to 16 bits, without clamping: 40000.2 becomes
// 40000, and 40000 - 65536 = -25536. NaN, infinities and products outside the 64-bit integer range
// give 0, because C++ leaves their conversion to an integer undefined. 9.2e18 still fits in 64
// bits, so it keeps its low bits.
TEST(TraditionalValue, KeepsTheLowSixteenBitsOfTheTruncatedProduct) {
    const struct {
        double product;
        int16_t expected;
    } cases[] = {
        {32768.7, -32768},
        {-3.9, -3},
        {40000.2, -25536},
        {32767.9, 32767},
        {0.99, 0},
        {65536.0, 0},
        {-65537.5, -1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {INFINITY, 0},
        {-INFINITY, 0},
        {1e19, 0},
        {-9.3e18, 0},
        {9.2e18, static_cast<int16_t>(static_cast<uint16_t>(
                     static_cast<uint64_t>(int64_t{9200000000000000000}) & 0xFFFF))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(traditional_value(c.product), c.expected) << c.product;
    }
}

TEST(TraditionalOutput, ValuesFollowTheirDefinition) {
    const ConfigPtr config = default_config();
    // Twelve frames are the ordinary case, two the fewest that have a variation, and one and zero
    // lead to the divisions by zero.
    for (uint32_t frames : {12u, 2u, 1u, 0u}) {
        const StatePtr state = make_state(config.get());
        const auto values = pattern_frames(15, frames);
        const std::vector<uint8_t> block = state_raw_block(15, values);
        // With zero frames the block is a bare header, and it still has to be accepted with 1.
        ASSERT_EQ(fingerprint_state_add_raw(state.get(), block.data(),
                                            static_cast<uint32_t>(block.size())),
                  1);
        const std::vector<int16_t> out = traditional_of(state.get());
        ASSERT_EQ(out.size(), 30u);
        // Compared for exact equality, with no tolerance. For one frame the levels go as the roots
        // of 1 to 15, which add up to about 40.47, so band 0 gets 32768 / 40.47, truncated to 809.
        EXPECT_EQ(out, reference_traditional(values, 15, 32768.0)) << frames << " frames";
        if (frames <= 1) {
            // One frame: no variation (0 / 0); no frames: nothing at all.
            for (uint32_t i = 15; i < 30; ++i)
                EXPECT_EQ(out[i], 0) << frames << " frames, value " << i;
            for (uint32_t i = 0; i < 15; ++i)
                EXPECT_EQ(out[i] != 0, frames == 1) << frames << " frames, value " << i;
        }
    }
}

// Energies of 0 make the total level 0, and an RMS value that stays at 5 makes the total variation
// 0. Both halves then divide 0 by 0 and must come out as 0.
TEST(TraditionalOutput, SetsWithoutEnergyOrVariationAreZero) {
    // The list holds a lower and an upper edge for each band, so four numbers make two bands.
    const ConfigPtr config = config_with_bands({0, 100, 100, 200});
    const StatePtr state = make_state(config.get());
    const std::vector<uint8_t> block = state_raw_block(2, {{{0, 5}, {0, 5}}, {{0, 5}, {0, 5}}});
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_EQ(traditional_of(state.get()), (std::vector<int16_t>{0, 0, 0, 0}));
}

// Follows output_valid through its cycle: a write computes the values and sets it, new frames
// clear it, and a failed computation must leave the frames usable for the next attempt.
TEST(TraditionalOutput, ComputedOnceUntilTheFramesChange) {
    const ConfigPtr config = config_with_bands({0, 100, 100, 200});
    const StatePtr state = make_state(config.get());
    const std::vector<uint8_t> first =
        state_raw_block(2, {{{100, 1}, {300, 2}}, {{400, 3}, {100, 1}}});
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), first.data(), static_cast<uint32_t>(first.size())),
        1);
    const std::vector<int16_t> before = traditional_of(state.get());
    EXPECT_EQ(state->output_valid, 1);
    // Out of storage: nothing written, and a later write tries again.
    state->output_valid = 0;
    // Allocations fail from the first one on. The flag was cleared by hand just before so that
    // this write has to compute again instead of using the finished result.
    mem_test_fail_from(1);
    std::vector<uint8_t> block(8);
    EXPECT_EQ(fingerprint_state_write_traditional(state.get(), block.data(), 8), 0u);
    // Must come before the next write, which needs storage to compute the same values again.
    mem_test_reset();
    EXPECT_EQ(traditional_of(state.get()), before);
    // The third frame shifts the balance: the mean energies go from 250 and 200 to about 467 and
    // 134, so the shares have to differ from the earlier ones.
    const std::vector<uint8_t> more = state_raw_block(2, {{{900, 9}, {1, 1}}});
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), more.data(), static_cast<uint32_t>(more.size())), 1);
    EXPECT_EQ(state->output_valid, 0);
    EXPECT_NE(traditional_of(state.get()), before);
    // Two bands need 8 bytes. Given room for 7, the write returns 0 rather than a partial block.
    EXPECT_EQ(fingerprint_state_write_traditional(state.get(), block.data(), 7), 0u)
        << "room for 4B";
}

TEST(StateRawBlock, RoundTripAndLayout) {
    const ConfigPtr config = default_config();
    const StatePtr state = make_state(config.get());
    const auto values = pattern_frames(15, 12);
    const std::vector<uint8_t> block = state_raw_block(15, values);
    // A 12-byte header, then 8 bytes for each band and frame: 12 + 1440 = 1452 bytes.
    ASSERT_EQ(block.size(), 12u + 8u * 15 * 12);
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 12u);
    EXPECT_EQ(raw_of(state.get()), block);
    // Band 3 of frame 5 sits at 12 + 8 (3 x 12 + 5).
    EXPECT_EQ(get_le32(&block[12 + 8 * (3 * 12 + 5)]), bits_of(values[5][3].energy));
    // The RMS value follows its energy by 4 bytes, here at 12 + 8 * 41 + 4 = 344. Bit patterns are
    // compared, so not even a rounding difference would pass.
    EXPECT_EQ(get_le32(&block[12 + 8 * (3 * 12 + 5) + 4]), bits_of(values[5][3].rms));
    std::vector<uint8_t> small(block.size() - 1);
    EXPECT_EQ(
        fingerprint_state_write_raw(state.get(), small.data(), static_cast<uint32_t>(small.size())),
        0u);
    // Blocks at odd addresses read and write alike.
    std::vector<uint8_t> shifted(block.size() + 1);
    // Starting one byte into the vector puts every 32-bit field at an odd address, so reading or
    // writing through a float or integer pointer would be undefined there.
    std::copy(block.begin(), block.end(), shifted.begin() + 1);
    const StatePtr again = make_state(config.get());
    ASSERT_EQ(fingerprint_state_add_raw(again.get(), shifted.data() + 1,
                                        static_cast<uint32_t>(block.size())),
              1);
    EXPECT_EQ(fingerprint_state_write_raw(again.get(), shifted.data() + 1,
                                          static_cast<uint32_t>(block.size())),
              block.size());
    EXPECT_EQ(std::vector<uint8_t>(shifted.begin() + 1, shifted.end()), block);
}

// Each case must return 0 and leave the stored frame as it was, so the checks have to be finished
// before anything is added.
TEST(StateRawBlock, RefusedBlocksChangeNothing) {
    const ConfigPtr config = default_config();
    const auto values = pattern_frames(15, 3);
    const std::vector<uint8_t> good = state_raw_block(15, values);
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    // 12 + 120 n wraps to 20 in 32 bits for n = 250539759.
    std::vector<uint8_t> wrapping;
    put_le32(wrapping, 1);
    put_le32(wrapping, 15);
    // 120 * 250539759 + 12 = 30064771092, which is 7 * 2^32 + 20. A length computed in 32 bits
    // would match this 20-byte block and send the reader far past its end; the length has to be
    // computed in a wider type.
    put_le32(wrapping, 250539759u);
    wrapping.resize(20, 0x41);
    const Case cases[] = {
        {"version 2", state_raw_block(15, values, 2)},
        {"version 0", state_raw_block(15, values, 0)},
        {"14 bands", state_raw_block(14, pattern_frames(14, 3))},
        {"one byte long", longer},
        {"one byte short", shorter},
        {"header only short", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
        {"wrapping length", wrapping},
    };
    const StatePtr state = make_state(config.get());
    // The state starts with one frame in it, so that a refusal which emptied the state would show
    // as well as one which added to it.
    const std::vector<uint8_t> one = state_raw_block(15, pattern_frames(15, 1));
    ASSERT_EQ(fingerprint_state_add_raw(state.get(), one.data(), static_cast<uint32_t>(one.size())),
              1);
    const std::vector<uint8_t> before = raw_of(state.get());
    for (const Case& c : cases) {
        EXPECT_EQ(fingerprint_state_add_raw(state.get(), c.block.data(),
                                            static_cast<uint32_t>(c.block.size())),
                  0)
            << c.name;
        EXPECT_EQ(raw_of(state.get()), before) << c.name;
    }
    EXPECT_EQ(fingerprint_state_add_raw(state.get(), nullptr, 100), 0);
    EXPECT_EQ(fingerprint_state_add_raw(nullptr, good.data(), static_cast<uint32_t>(good.size())),
              0);
}

// Analysis gives sums of squares and their roots: finite and never below
// zero. One NaN, infinity or negative energy made every value of a half of
// the Traditional block 0, reported as a fingerprint; such a block is
// refused whole (also where FRAME_OFFSET would pass over the frame).
TEST(StateRawBlock, ValuesThatAnalysisNeverGivesAreRefused) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        uint32_t frame;
        uint32_t band;
        bool rms;  // the value replaces the pair's RMS value, else its energy
        float value;
        bool taken;
    };
    // The cases sit on both sides of the limit. The smallest negative number is refused, while
    // negative zero is taken, since it compares equal to zero; the largest finite float is taken,
    // and infinity is not.
    const Case cases[] = {
        {"NaN energy", 1, 4, false, kNaN, false},
        {"NaN RMS", 2, 14, true, kNaN, false},
        {"NaN in the frame FRAME_OFFSET passes over", 0, 0, false, kNaN, false},
        {"infinite energy", 1, 0, false, kInfinity, false},
        {"negative infinite RMS", 1, 3, true, -kInfinity, false},
        {"negative energy", 2, 7, false, -1.0f, false},
        {"smallest negative RMS", 1, 7, true, -std::numeric_limits<float>::denorm_min(), false},
        {"zero energy", 1, 4, false, 0.0f, true},
        {"negative zero RMS", 1, 4, true, -0.0f, true},
        {"largest energy", 2, 9, false, std::numeric_limits<float>::max(), true},
        {"smallest RMS", 2, 9, true, std::numeric_limits<float>::denorm_min(), true},
    };
    ConfigPtr config = default_config();
    // With an offset of 1 and no frame limit, an accepted block of three frames leaves two. Bad
    // values in frame 0 must be refused although that frame would not be stored.
    config->frame_offset = 1;
    config->frame_count = 0;
    for (const Case& c : cases) {
        // Built afresh for each case, so that one replaced value does not carry over into the
        // next.
        auto frames = pattern_frames(15, 3);
        (c.rms ? frames[c.frame][c.band].rms : frames[c.frame][c.band].energy) = c.value;
        const std::vector<uint8_t> block = state_raw_block(15, frames);
        const auto size = static_cast<uint32_t>(block.size());
        const StatePtr state = make_state(config.get());
        // The layout is valid in every case, which pins the refusal on the values alone.
        EXPECT_TRUE(fingerprint_state_raw_layout_is_valid(state.get(), block.data(), size))
            << c.name;
        EXPECT_EQ(fingerprint_state_raw_values_are_valid(block.data(), size), c.taken) << c.name;
        EXPECT_EQ(fingerprint_state_add_raw(state.get(), block.data(), size), c.taken ? 1 : 0)
            << c.name;
        EXPECT_EQ(fingerprint_state_frame_count(state.get()), c.taken ? 2u : 0u) << c.name;
    }
}

TEST(StateRawBlock, FrameOffsetAndFrameCountActAcrossBlocks) {
    ConfigPtr config = config_with_bands({0, 100});
    config->frame_offset = 2;
    const StatePtr state = make_state(config.get());
    const auto five = pattern_frames(1, 5);
    const std::vector<uint8_t> block = state_raw_block(1, five);
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    ASSERT_EQ(fingerprint_state_frame_count(state.get()), 3u) << "the 2 oldest are dropped";
    // Frame 2 of the pattern, with energy 1000 + 37 * 4 = 1148, is now the oldest one kept.
    EXPECT_EQ(state->first_frame->energy[0], five[2][0].energy);

    config->frame_offset = 0;
    // A limit of 12 lets ten frames in from the first block and two of the five from the second,
    // so a block may be taken in part when the state fills up.
    config->frame_count = 12;
    const StatePtr limited = make_state(config.get());
    const auto ten = pattern_frames(1, 10);
    const std::vector<uint8_t> first = state_raw_block(1, ten);
    ASSERT_EQ(
        fingerprint_state_add_raw(limited.get(), first.data(), static_cast<uint32_t>(first.size())),
        1);
    ASSERT_EQ(
        fingerprint_state_add_raw(limited.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_EQ(fingerprint_state_frame_count(limited.get()), 12u);
    EXPECT_EQ(fingerprint_state_is_complete(limited.get()), 1);
    const std::vector<uint8_t> raw = raw_of(limited.get());
    // With one band the entry number equals the frame number. Entries 10 and 11 hold 1000 and
    // 1037, the start of the second pattern, so the block's earliest frames are the ones kept.
    EXPECT_EQ(get_le32(&raw[12 + 8 * 10]), bits_of(five[0][0].energy));
    EXPECT_EQ(get_le32(&raw[12 + 8 * 11]), bits_of(five[1][0].energy));
    // The result is still 1: it says that the block was acceptable, not that frames were stored.
    ASSERT_EQ(
        fingerprint_state_add_raw(limited.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_EQ(raw_of(limited.get()), raw) << "a complete state takes nothing more";
    const std::vector<uint8_t> empty = state_raw_block(1, {});
    EXPECT_EQ(fingerprint_state_add_raw(limited.get(), empty.data(), 12), 1);
}

TEST(StateRawBlock, NoFrameLimitStillStopsAtTheCap) {
    ConfigPtr config = config_with_bands({0, 100});
    // Zero means no configured limit, which leaves FINGERPRINT_MAX_FRAMES as the bound.
    config->frame_count = 0;
    const StatePtr state = make_state(config.get());
    const std::vector<uint8_t> block =
        state_raw_block(1, pattern_frames(1, FINGERPRINT_MAX_FRAMES - 1));
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_EQ(fingerprint_state_is_complete(state.get()), 0);
    // Two frames meet a single free place, so the cap has to be checked for each frame and not
    // once per block.
    const std::vector<uint8_t> two = state_raw_block(1, pattern_frames(1, 2));
    ASSERT_EQ(fingerprint_state_add_raw(state.get(), two.data(), static_cast<uint32_t>(two.size())),
              1);
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), FINGERPRINT_MAX_FRAMES);
    EXPECT_EQ(fingerprint_state_is_complete(state.get()), 1);
}

TEST(StateRawBlock, OutOfStorageRefusesTheWholeBlock) {
    const ConfigPtr config = default_config();
    const StatePtr state = make_state(config.get());
    const std::vector<uint8_t> block = state_raw_block(15, pattern_frames(15, 4));
    // The callback runs with the number of the allocation that is to fail, and with 0 for a run
    // without failure. Whichever allocation fails, the count must be 0, so frames already built
    // for the block may not stay behind.
    walk_allocation_failures([&](uint64_t fail_at) {
        const int32_t taken = fingerprint_state_add_raw(state.get(), block.data(),
                                                        static_cast<uint32_t>(block.size()));
        EXPECT_EQ(taken, fail_at == 0 ? 1 : 0);
        EXPECT_EQ(fingerprint_state_frame_count(state.get()), fail_at == 0 ? 4u : 0u);
        // Empties the state between runs; otherwise frames from one run would be counted in the
        // next.
        fingerprint_state_reset(state.get());
    });
}
