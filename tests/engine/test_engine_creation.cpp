// SPDX-License-Identifier: Apache-2.0
// Creation of an engine: settings and rates it refuses, and out of storage at every allocation.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/allocation_walk.h"

TEST(FingerprintEngine, CreationRefusals) {
    struct Case {
        const char* name;
        uint32_t channels, rate, bits;
        void (*change)(SigConfig*);
        ResultCode expected;
    };
    const auto none = [](SigConfig*) {};
    const Case cases[] = {
        {"defaults", 2, 44100, 16, none, RESULT_OK},
        {"zero channels", 0, 44100, 16, none, RESULT_BAD_ARGUMENT},
        {"zero rate", 2, 0, 16, none, RESULT_BAD_ARGUMENT},
        {"zero bits", 2, 44100, 0, none, RESULT_BAD_ARGUMENT},
        {"65536 channels", 65536, 44100, 8, none, RESULT_BAD_ARGUMENT},
        // (at 8 kHz: mixing 65535 channels at 44.1 kHz is beyond the work bound)
        {"65535 channels", 65535, 8000, 8, none, RESULT_OK},
        {"frame above 1 MiB", 65535, 44100, 256, none, RESULT_BAD_ARGUMENT},
        {"frame of 0 bytes", 1, 44100, 4, none, RESULT_BAD_ARGUMENT},
        {"wrapping frame size", 2, 44100, 0x80000000u, none, RESULT_BAD_ARGUMENT},
        {"24 bits is accepted", 2, 44100, 24, none, RESULT_OK},
        {"LOG2_FRAME_SAMPLES 24", 2, 44100, 16, [](SigConfig* c) { c->log2_frame_samples = 24; },
         RESULT_BAD_ARGUMENT},
        {"LOG2_FRAME_SAMPLES -3", 2, 44100, 16, [](SigConfig* c) { c->log2_frame_samples = -3; },
         RESULT_BAD_ARGUMENT},
        {"LOG2_FRAME_SAMPLES 0", 2, 44100, 16, [](SigConfig* c) { c->log2_frame_samples = 0; },
         RESULT_NO_MEMORY},
        {"FRAME_SAMPLE_OFFSET 0", 2, 44100, 16, [](SigConfig* c) { c->frame_sample_offset = 0; },
         RESULT_BAD_ARGUMENT},
        {"FRAME_SAMPLE_OFFSET N + 1", 2, 44100, 16,
         [](SigConfig* c) { c->frame_sample_offset = 32769; }, RESULT_BAD_ARGUMENT},
        {"FRAME_SAMPLE_OFFSET N", 2, 44100, 16,
         [](SigConfig* c) { c->frame_sample_offset = 32768; }, RESULT_OK},
        {"HIST_EQ_BIN_COUNT 65537", 2, 44100, 16,
         [](SigConfig* c) { c->hist_eq_bin_count = 65537; }, RESULT_BAD_ARGUMENT},
        {"band edge beyond the transform", 2, 44100, 16,
         [](SigConfig* c) { c->band_list[29] = 6000.0f; }, RESULT_BAD_ARGUMENT},
        {"SAMPLE_RATE 0", 2, 44100, 16, [](SigConfig* c) { c->analysis_rate = 0.0f; },
         RESULT_NO_MEMORY},
        {"SAMPLE_RATE negative", 2, 44100, 16, [](SigConfig* c) { c->analysis_rate = -11025.0f; },
         RESULT_NO_MEMORY},
        {"MIN_SIGNAL_WIDTH 0", 2, 44100, 16, [](SigConfig* c) { c->min_signal_width = 0; },
         RESULT_NO_MEMORY},
    };
    for (const Case& c : cases) {
        ConfigPtr config = default_config();
        c.change(config.get());
        FingerprintEngine* engine =
            reinterpret_cast<FingerprintEngine*>(&config);  // must be overwritten
        const char* reason = nullptr;
        EXPECT_EQ(engine_create(c.channels, c.rate, c.bits, config.get(), &engine, &reason),
                  c.expected)
            << c.name;
        if (c.expected == RESULT_OK) {
            EXPECT_NE(engine, nullptr) << c.name;
        } else {
            EXPECT_EQ(engine, nullptr) << c.name;
            ASSERT_NE(reason, nullptr) << c.name;
            EXPECT_GT(std::strlen(reason), 10u) << c.name;
        }
        engine_destroy(engine);
    }
    const ConfigPtr config = default_config();
    const char* reason = nullptr;
    EXPECT_EQ(engine_create(2, 44100, 16, config.get(), nullptr, &reason), RESULT_BAD_ARGUMENT);
    EXPECT_STREQ(reason, "no location for the engine");
    FingerprintEngine* engine = nullptr;
    EXPECT_EQ(engine_create(0, 44100, 16, config.get(), &engine, nullptr), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_create(0, 44100, 16, config.get(), &engine, &reason), RESULT_BAD_ARGUMENT);
    EXPECT_STREQ(reason, "channel count is zero");
    config->frame_sample_offset = 0;
    EXPECT_EQ(engine_create(1, 11025, 16, config.get(), &engine, &reason), RESULT_BAD_ARGUMENT);
    EXPECT_STREQ(reason, "FRAME_SAMPLE_OFFSET must lie between 1 and the frame length");
    EXPECT_EQ(engine_destroy(nullptr), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_reset(nullptr), RESULT_OK);
    EXPECT_EQ(engine_is_complete(nullptr), 0);
}

TEST(FingerprintEngine, CreationOutOfStorage) {
    const ConfigPtr config = default_config();
    const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
        FingerprintEngine* engine = nullptr;
        const char* reason = nullptr;
        const ResultCode result = engine_create(2, 44100, 16, config.get(), &engine, &reason);
        if (fail_at == 0) {
            EXPECT_EQ(result, RESULT_OK);
        } else {
            EXPECT_EQ(result, RESULT_NO_MEMORY) << fail_at;
            EXPECT_EQ(engine, nullptr);
            ASSERT_NE(reason, nullptr);
        }
        engine_destroy(engine);
    });
    EXPECT_GE(count, 5u);
}

TEST(FingerprintEngine, BadFeedsChangeNothing) {
    const ConfigPtr config = default_config();
    const EnginePtr engine = make_engine(config.get());
    const std::vector<uint8_t> six(6, 0x11);
    EXPECT_EQ(engine_feed_pcm(engine.get(), six.data(), 6), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_feed_pcm(engine.get(), six.data(), 0), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_feed_pcm(engine.get(), nullptr, 4), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_feed_pcm(nullptr, six.data(), 4), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine->write_pos, 0u);
    EXPECT_EQ(engine->skipped_samples, 0u);
    uint32_t offset = 0;
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), six.data(), 6, &offset),
              RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), six.data(), 4, nullptr),
              RESULT_BAD_ARGUMENT);
}

TEST(FingerprintEngine, OtherSampleSizesConvertNothing) {
    ConfigPtr config = default_config();
    const EnginePtr engine = make_engine(config.get(), 2, 44100, 24);
    const std::vector<uint8_t> pcm(6 * 1000, 0x40);
    EXPECT_EQ(engine_feed_pcm(engine.get(), pcm.data(), 6000), RESULT_OK);
    EXPECT_EQ(engine->write_pos, 0u);
    uint32_t offset = 77;
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), pcm.data(), 6000, &offset), RESULT_OK);
    EXPECT_EQ(offset, 0u);
}
