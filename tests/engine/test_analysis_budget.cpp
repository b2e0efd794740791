// SPDX-License-Identifier: Apache-2.0
// The bound on the work per second of input, and the cap on stored band
// results: heavy but sensible settings and formats pass, amplifying ones are
// refused with the setting that grew most.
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

// The format the settings-only cases are checked with: mono at 44.1 kHz.
constexpr uint32_t kMono = 1;
constexpr uint32_t kInputRate = 44100;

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
        // Each bin costs several operations of a frame's work: 65536 of them
        // in frames of 4 samples, one a sample at 5 kHz, took 1.2 s per
        // second of input.
        {"the most bins on 4-sample frames at every sample of 5 kHz",
         2,
         1,
         65536,
         5000.0f,
         {0.0f, 0.0f},
         "FRAME_SAMPLE_OFFSET"},
        {"the most bins on 16-sample frames side by side at 5 kHz",
         4,
         16,
         65536,
         5000.0f,
         {0.0f, 0.0f},
         nullptr},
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
        const ResultCode code = analysis_budget_check(config.get(), kMono, kInputRate, &reason);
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
    // The default frame: 32768 x 15 + 32768 + 256 bins of 8 + the default bands'
    // 16064 coefficients and the fixed cost, 11025 / 11264 times a second,
    // plus the 11025 samples.
    EXPECT_DOUBLE_EQ(base, 11025.0 + 11025.0 / 11264.0 * (1000.0 + 32768.0 * 16 + 256 * 8 + 16064));
    // The front end of 44.1 kHz stereo: both channels of every input frame
    // and of one frame per step, the 84 taps of every output, the steps.
    const double steps = 11025.0 / 11264.0 + 11025.0 / 32768.0 + 1.0;
    EXPECT_DOUBLE_EQ(front_end_work_per_second(config.get(), 2, 44100),
                     2 * (44100.0 + steps) + 11025.0 * 84 + steps * PIPELINE_STEP_FIXED_WORK);
    // Pass-through has no taps.
    EXPECT_DOUBLE_EQ(front_end_work_per_second(config.get(), 1, 11025),
                     11025.0 + steps + steps * PIPELINE_STEP_FIXED_WORK);
    // Rates scale the work exactly, so the bound lies between two rates; the
    // input's share is the same on both sides (pass-through at either rate).
    config->frame_sample_offset = 1;
    config->log2_frame_samples = 1;
    config->hist_eq_bin_count = 0;
    ASSERT_TRUE(sig_config_set_bands(config.get(), std::vector<float>{0.0f, 1.0f}.data(), 2));
    const double per_hz = analysis_work_per_second(config.get()) / 11025.0;
    const double budget = static_cast<double>(ANALYSIS_WORK_BUDGET_FACTOR) * base;
    for (double side : {0.999, 1.001}) {
        // Solve analysis(rate) + front end(rate) = budget for the rate, with
        // the input at that rate: the front end is then linear in it too.
        const double front_per_hz = 1.0 + 1.5 + 1.5 * PIPELINE_STEP_FIXED_WORK;
        const double limit_hz = budget / (per_hz + front_per_hz);
        const auto rate = static_cast<uint32_t>(limit_hz * side);
        config->analysis_rate = static_cast<float>(rate);
        EXPECT_NEAR(analysis_work_per_second(config.get()) +
                        front_end_work_per_second(config.get(), 1, rate),
                    per_hz * rate + front_per_hz * rate, 2.0 * (1.0 + PIPELINE_STEP_FIXED_WORK))
            << rate;
        EXPECT_EQ(analysis_budget_check(config.get(), 1, rate, nullptr),
                  side < 1.0 ? RESULT_OK : RESULT_BAD_ARGUMENT)
            << limit_hz;
    }
}

TEST(AnalysisBudget, TheChannelsAndTheInputRateCount) {
    struct Case {
        const char* what;
        uint32_t channels, input_rate;
        int32_t log2_frame_samples, frame_sample_offset, hist_eq_bin_count;
        float analysis_rate;
        std::vector<float> bands;  // empty: the defaults
        const char* refused_for;   // null: accepted
    };
    const std::vector<float> defaults;
    const std::vector<float> lowest = {0.0f, 0.0f};
    const char* const mixing = "the channel count x (input rate";
    const Case cases[] = {
        {"defaults, 44.1 kHz stereo", 2, 44100, 15, 11264, 256, 11025.0f, defaults, nullptr},
        {"defaults, 64 channels at 768 kHz", 64, 768000, 15, 11264, 256, 11025.0f, defaults,
         nullptr},
        {"defaults, 1 Hz mono", 1, 1, 15, 11264, 256, 11025.0f, defaults, nullptr},
        {"defaults, 1 MHz mono", 1, 1000000, 15, 11264, 256, 11025.0f, defaults, nullptr},
        {"defaults, the most channels at 8 kHz", 65535, 8000, 15, 11264, 256, 11025.0f, defaults,
         nullptr},
        {"defaults, the most channels at 44.1 kHz", 65535, 44100, 15, 11264, 256, 11025.0f,
         defaults, mixing},
        // Upsampling 1 kHz by 500 into two-sample frames: every input frame's
        // 65535 channels were mixed again for every step of one or two outputs.
        {"the most channels at 1 kHz, a two-sample frame every sample of 500 kHz", 65535, 1000, 1,
         1, 0, 500000.0f, lowest, mixing},
        {"1000 channels at 1 kHz, a two-sample frame every sample of 500 kHz", 1000, 1000, 1, 1, 0,
         500000.0f, lowest, mixing},
        {"mono at 1 kHz, a two-sample frame every sample of 500 kHz", 1, 1000, 1, 1, 0, 500000.0f,
         lowest, "FRAME_SAMPLE_OFFSET"},
        {"mono at 1 kHz, a two-sample frame every second sample of 500 kHz", 1, 1000, 1, 2, 0,
         500000.0f, lowest, nullptr},
        {"the most channels at 1 kHz, a frame every second sample of 500 kHz", 65535, 1000, 1, 2, 0,
         500000.0f, lowest, mixing},
    };
    for (const Case& c : cases) {
        ConfigPtr config = c.bands.empty() ? default_config() : config_with_bands(c.bands);
        config->log2_frame_samples = c.log2_frame_samples;
        config->frame_sample_offset = c.frame_sample_offset;
        config->hist_eq_bin_count = c.hist_eq_bin_count;
        config->analysis_rate = c.analysis_rate;
        const char* reason = nullptr;
        const ResultCode code =
            analysis_budget_check(config.get(), c.channels, c.input_rate, &reason);
        if (c.refused_for == nullptr) {
            EXPECT_EQ(code, RESULT_OK) << c.what << ": " << (reason ? reason : "");
            EXPECT_EQ(reason, nullptr) << c.what;
        } else {
            EXPECT_EQ(code, RESULT_BAD_ARGUMENT) << c.what;
            ASSERT_NE(reason, nullptr) << c.what;
            const std::string text = reason;
            EXPECT_NE(text.find(c.refused_for), std::string::npos) << c.what << ": " << text;
        }
    }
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
