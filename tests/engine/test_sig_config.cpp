// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <vector>

#include "engine/sig_config.h"
#include "platform/memory.h"
#include "support/allocation_walk.h"

namespace {

// Each default edge is the float nearest its decimal: compare against strtof
// of the decimal text, bit for bit.
const char* const kDefaultBandTexts[] = {
    "0",      "99.8", "99.8", "200",    "200",    "299.8", "299.8", "400",  "400",  "510",
    "510",    "630",  "630",  "769.9",  "769.9",  "920",   "920",   "1080", "1080", "1269.8",
    "1269.8", "1480", "1480", "1719.8", "1719.8", "2000",  "2000",  "2320", "2320", "2700"};

// Copies exactly band_value_count values, so one comparison checks both length and contents. An
// emptied record has a null list and a count of 0, which gives an empty range and an empty vector.
std::vector<float> bands_of(const SigConfig& config) {
    return std::vector<float>(config.band_list, config.band_list + config.band_value_count);
}

}  // namespace

TEST(SigConfig, HoldsTheDefaults) {
    SigConfig* config = sig_config_create();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->skip_initial_silence, 1);
    EXPECT_EQ(config->min_signal_width, 128);
    EXPECT_EQ(config->min_signal_height, 100);
    EXPECT_EQ(config->signal_clip_threshold, 1000);
    EXPECT_EQ(config->hist_eq_bin_count, 256);
    // Floats are compared as bit patterns throughout this test, so a value one rounding step away
    // fails, and so would -0 in place of 0.
    EXPECT_EQ(std::bit_cast<uint32_t>(config->analysis_rate), std::bit_cast<uint32_t>(11025.0f));
    EXPECT_EQ(config->log2_frame_samples, 15);
    EXPECT_EQ(config->frame_sample_offset, 11264);
    EXPECT_EQ(config->frame_count, 12);
    EXPECT_EQ(config->frame_offset, 0);
    EXPECT_EQ(config->trad_scaling_factor, 32768);
    // This must stop the test on a mismatch, because the loop below reads 30 values from the list.
    ASSERT_EQ(config->band_value_count, 30u);
    ASSERT_NE(config->band_list, kDefaultBandList) << "the record must own a copy";
    for (uint32_t i = 0; i < 30; ++i) {
        const float nearest = std::strtof(kDefaultBandTexts[i], nullptr);
        EXPECT_EQ(std::bit_cast<uint32_t>(config->band_list[i]), std::bit_cast<uint32_t>(nearest))
            << "band value " << i;
    }
    // A literal bit pattern pins one value independently of strtof, which supplies the expectation
    // for the others.
    EXPECT_EQ(std::bit_cast<uint32_t>(config->band_list[1]), 0x42C7999Au);  // 99.80000305...
    sig_config_destroy(config);
}

TEST(SigConfig, SetBandsReplacesTheListAndLeavesLaterDefaultsAlone) {
    SigConfig* config = sig_config_create();
    ASSERT_NE(config, nullptr);
    const float four[] = {100.0f, 200.0f, 300.0f, 400.0f};
    ASSERT_TRUE(sig_config_set_bands(config, four, 4));
    EXPECT_EQ(bands_of(*config), std::vector<float>(four, four + 4));

    // A record created after the change must still start with all 30 defaults, up to 2700. That
    // would fail if setting the bands had written through to the shared default table.
    SigConfig* fresh = sig_config_create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->band_value_count, 30u);
    EXPECT_EQ(fresh->band_list[29], 2700.0f);
    sig_config_destroy(fresh);

    // Null with a count of 0 is a valid request that succeeds. It leaves a null pointer, not an
    // allocation of length zero.
    ASSERT_TRUE(sig_config_set_bands(config, nullptr, 0));
    EXPECT_EQ(config->band_value_count, 0u);
    EXPECT_EQ(config->band_list, nullptr);
    sig_config_destroy(config);
}

// The source pointer is the record's own list, so the six values have to be copied out before the
// old storage is released. Freeing first would make the copy read freed memory.
TEST(SigConfig, SetBandsFromItsOwnList) {
    SigConfig* config = sig_config_create();
    ASSERT_NE(config, nullptr);
    // The first six values of the current list, read while they are replaced.
    ASSERT_TRUE(sig_config_set_bands(config, config->band_list, 6));
    EXPECT_EQ(bands_of(*config), (std::vector<float>{0.0f, 99.8f, 99.8f, 200.0f, 200.0f, 299.8f}));
    sig_config_destroy(config);
}

TEST(SigConfig, CopyBandsGivesAnIndependentArray) {
    SigConfig* config = sig_config_create();
    ASSERT_NE(config, nullptr);
    float* copy = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(sig_config_copy_bands(config, &copy, &count));
    ASSERT_EQ(count, 30u);
    ASSERT_NE(copy, config->band_list);
    EXPECT_EQ(std::vector<float>(copy, copy + count), bands_of(*config));
    // The copy belongs to the caller and is released with mem_free, separately from the record.
    mem_free(copy);
    sig_config_destroy(config);
}

TEST(SigConfig, CreationLeavesNothingWhenStorageRunsOut) {
    const uint64_t allocations = walk_allocation_failures([](uint64_t fail_at) {
        SigConfig* config = sig_config_create();
        // A fail_at of 0 is the run in which no allocation fails, so creation must succeed there.
        // In the other runs one allocation fails and the result must be null, which the destroy
        // call below then has to accept.
        EXPECT_EQ(config == nullptr, fail_at != 0);
        sig_config_destroy(config);
    });
    EXPECT_EQ(allocations, 2u);  // the record and its band list
}

TEST(SigConfig, FailedSetBandsLeavesAnEmptyList) {
    SigConfig* config = sig_config_create();
    ASSERT_NE(config, nullptr);
    const float two[] = {1.0f, 2.0f};
    // Makes the one allocation that storing two values needs fail. The 30 defaults are not kept as
    // a fallback: after a false return the list is null and the count 0, so a caller cannot go on
    // using the old bands.
    mem_test_fail_at(1);
    EXPECT_FALSE(sig_config_set_bands(config, two, 2));
    // Ends the forced failure before the checks and the destroy, so that it cannot reach later
    // allocations.
    mem_test_reset();
    EXPECT_EQ(config->band_value_count, 0u);
    EXPECT_EQ(config->band_list, nullptr);
    sig_config_destroy(config);
}
