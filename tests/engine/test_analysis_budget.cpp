// SPDX-License-Identifier: Apache-2.0
// The bound on analysis work per second of input, and the cap on stored band
// results: heavy but sensible settings pass, amplifying ones are refused with
// the setting that grew most.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/analysis_budget.h"
#include "engine/engine_test_support.h"
#include "engine/fingerprint_output.h"

namespace {

// `count` bands, each covering 0 Hz to `upper` Hz.
std::vector<float> wide_bands(uint32_t count, float upper) {
    std::vector<float> bands;
    for (uint32_t i = 0; i < count; ++i) {
        bands.push_back(0.0f);
        bands.push_back(upper);
    }
    return bands;
}

}  // namespace

TEST(AnalysisBudget, SensibleSettingsPassAndAmplifyingOnesAreRefused) {
    struct Case {
        const char* what;
        int32_t log2_frame_samples, frame_sample_offset, hist_eq_bin_count;
        float analysis_rate;
        std::vector<float> bands;  // empty: the defaults
        const char* refused_for;   // null: accepted
    };
    const std::vector<float> defaults;
    const Case cases[] = {
        {"defaults", 15, 11264, 256, 11025.0f, defaults, nullptr},
        {"longest frames, most bins", 23, 11264, 65536, 11025.0f, defaults, nullptr},
        {"a frame every 12 samples", 15, 12, 256, 11025.0f, defaults, nullptr},
        {"a frame every sample", 15, 1, 256, 11025.0f, defaults, "FRAME_SAMPLE_OFFSET"},
        {"1 MHz analysis, default framing", 15, 11264, 256, 999999.0f, defaults, nullptr},
        {"1 MHz analysis, a frame every sample", 15, 1, 256, 999999.0f, defaults,
         "FRAME_SAMPLE_OFFSET"},
        {"tiny frames at every sample of 1 MHz",
         1,
         1,
         0,
         999999.0f,
         {0.0f, 1.0f},
         "FRAME_SAMPLE_OFFSET"},
        {"1024 bands over the whole spectrum", 23, 11264, 65536, 11025.0f,
         wide_bands(1024, 5512.0f), "FREQ_BAND_LIST"},
        {"1024 narrow bands", 23, 11264, 65536, 11025.0f, wide_bands(1024, 0.0f), nullptr},
        // Creation refuses these on other grounds, more plainly.
        {"no frame length", 0, 11264, 256, 11025.0f, defaults, nullptr},
        {"offset above the frame", 10, 11264, 256, 11025.0f, defaults, nullptr},
    };
    for (const Case& c : cases) {
        ConfigPtr config = c.bands.empty() ? default_config() : config_with_bands(c.bands);
        config->log2_frame_samples = c.log2_frame_samples;
        config->frame_sample_offset = c.frame_sample_offset;
        config->hist_eq_bin_count = c.hist_eq_bin_count;
        config->analysis_rate = c.analysis_rate;
        const char* reason = nullptr;
        const ResultCode code = analysis_budget_check(config.get(), &reason);
        if (c.refused_for == nullptr) {
            EXPECT_EQ(code, RESULT_OK) << c.what << ": " << (reason ? reason : "");
            EXPECT_EQ(reason, nullptr) << c.what;
        } else {
            EXPECT_EQ(code, RESULT_BAD_ARGUMENT) << c.what;
            ASSERT_NE(reason, nullptr) << c.what;
            const std::string text = reason;
            EXPECT_NE(text.find(c.refused_for), std::string::npos) << c.what << ": " << text;
            EXPECT_NE(text.find("1000 times"), std::string::npos) << text;
        }
    }
}

TEST(AnalysisBudget, TheBudgetIsAThousandTimesTheDefaultWork) {
    ConfigPtr config = default_config();
    const double base = analysis_work_per_second(config.get());
    // The default frame: 32768 x 15 + 32768 + 256 + the default bands' 16064 coefficients
    // and the fixed cost, 11025 / 11264 times a second, plus the 11025 samples.
    EXPECT_DOUBLE_EQ(base, 11025.0 + 11025.0 / 11264.0 * (1000.0 + 32768.0 * 16 + 256 + 16064));
    // Rates scale the work exactly, so the bound lies between two rates.
    config->frame_sample_offset = 1;
    config->log2_frame_samples = 1;
    config->hist_eq_bin_count = 0;
    ASSERT_TRUE(sig_config_set_bands(config.get(), std::vector<float>{0.0f, 1.0f}.data(), 2));
    const double per_hz = analysis_work_per_second(config.get()) / 11025.0;
    const double limit_hz = static_cast<double>(ANALYSIS_WORK_BUDGET_FACTOR) * base / per_hz;
    config->analysis_rate = static_cast<float>(limit_hz * 0.999);
    EXPECT_EQ(analysis_budget_check(config.get(), nullptr), RESULT_OK) << limit_hz;
    config->analysis_rate = static_cast<float>(limit_hz * 1.001);
    EXPECT_EQ(analysis_budget_check(config.get(), nullptr), RESULT_BAD_ARGUMENT) << limit_hz;
}

TEST(AnalysisBudget, StoredBandResultsAreCappedInAll) {
    struct Case {
        uint32_t bands;
        uint32_t frames;
    };
    const Case cases[] = {{1, 65536}, {15, 65536}, {64, 65536}, {65, 64527}, {1024, 4096}};
    for (const Case& c : cases) {
        EXPECT_EQ(fingerprint_state_frame_capacity(c.bands), c.frames) << c.bands << " bands";
        EXPECT_LE(uint64_t{c.bands} * fingerprint_state_frame_capacity(c.bands),
                  FINGERPRINT_MAX_BAND_RESULTS);
    }
    // A state of 1024 bands without a frame limit is full, and complete, at
    // 4096 frames; Raw frames beyond are not taken.
    ConfigPtr config = config_with_bands(wide_bands(1024, 0.0f));
    config->frame_count = 0;
    const StatePtr state = make_state(config.get());
    const std::vector<uint8_t> block = state_raw_block(
        1024, std::vector<std::vector<BandPair>>(4097, std::vector<BandPair>(1024, {1.0f, 1.0f})));
    ASSERT_EQ(
        fingerprint_state_add_raw(state.get(), block.data(), static_cast<uint32_t>(block.size())),
        1);
    EXPECT_EQ(fingerprint_state_frame_count(state.get()), 4096u);
    EXPECT_EQ(fingerprint_state_is_complete(state.get()), 1);
    EXPECT_EQ(fingerprint_state_raw_size(state.get()), 12u + 8u * 1024 * 4096);
}
