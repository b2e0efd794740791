// SPDX-License-Identifier: Apache-2.0
// Feeding an engine: when frames complete, the initial silence, any split of the audio, the
// signal-start estimate.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "frontend/resampler.h"
#include "frontend/silence_detector.h"

TEST(FingerprintEngine, FramesCompleteEveryHopAfterTheFirstFrame) {
    // 11025 Hz mono passes through unchanged, so retained samples = fed samples.
    ConfigPtr config = default_config();
    config->skip_initial_silence = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(160000, 3));
    size_t fed = 0;  // samples
    auto feed_to = [&](size_t total) {
        const ResultCode result = feed(engine.get(), pcm, 2 * fed, 2 * (total - fed));
        fed = total;
        return result;
    };
    EXPECT_EQ(feed_to(32767), RESULT_OK);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u);
    EXPECT_EQ(feed_to(32768), RESULT_OK);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 1u);
    for (uint32_t frame = 2; frame <= 11; ++frame) {
        const size_t end = 32768 + size_t{frame - 1} * 11264;
        EXPECT_EQ(feed_to(end - 1), RESULT_OK);
        EXPECT_EQ(fingerprint_state_frame_count(engine->state), frame - 1);
        EXPECT_EQ(feed_to(end), RESULT_OK);
        EXPECT_EQ(fingerprint_state_frame_count(engine->state), frame);
    }
    EXPECT_EQ(feed_to(156671), RESULT_OK);
    EXPECT_EQ(engine_is_complete(engine.get()), 0);
    EXPECT_EQ(feed_to(156672 + 100), RESULT_COMPLETE) << "the twelfth frame at 156672";
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 12u);
    EXPECT_EQ(engine_is_complete(engine.get()), 1);
    EXPECT_EQ(feed(engine.get(), pcm, 0, 2), RESULT_COMPLETE);
    EXPECT_EQ(engine->skipped_samples, 0u);
}

TEST(FingerprintEngine, FrameOffsetAndNoFrameLimit) {
    ConfigPtr config = short_frame_config();
    config->frame_offset = 2;
    config->frame_count = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(4096 + 3 * 1024, 4));
    EXPECT_EQ(feed(engine.get(), pcm, 0, 2 * (4096 + 1024)), RESULT_OK);
    EXPECT_EQ(engine_is_complete(engine.get()), 0) << "two frames passed over";
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u);
    EXPECT_EQ(feed(engine.get(), pcm, 2 * (4096 + 1024), 2 * 2048), RESULT_OK)
        << "no limit: feeds say 0";
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 2u);
    EXPECT_EQ(engine_is_complete(engine.get()), 1);
    // The stored frames are the third and fourth completed ones.
    ConfigPtr all = short_frame_config();
    all->frame_count = 0;
    const EnginePtr plain = make_engine(all.get(), 1, 11025);
    EXPECT_EQ(feed(plain.get(), pcm, 0, pcm.size()), RESULT_OK);
    ASSERT_EQ(fingerprint_state_frame_count(plain->state), 4u);
    const FrameBands* third = plain->state->first_frame->next->next;
    for (const FrameBands* a = engine->state->first_frame; a != nullptr;
         a = a->next, third = third->next) {
        EXPECT_EQ(std::vector<float>(a->energy, a->energy + 15),
                  std::vector<float>(third->energy, third->energy + 15));
        EXPECT_EQ(std::vector<float>(a->rms, a->rms + 15),
                  std::vector<float>(third->rms, third->rms + 15));
    }
}

TEST(FingerprintEngine, SilenceSkippingDropsTheLeadAndKeepsTheRestContiguous) {
    const ConfigPtr config = default_config();
    std::vector<float> samples(1000, 0.0f);
    const std::vector<float> loud = noise_samples(3000, 5);
    samples.insert(samples.end(), loud.begin(), loud.end());
    // What a fresh detector says about the same samples in one piece.
    SilenceDetector* detector = silence_detector_create(128, 100, 1000);
    const uint32_t onset = silence_detector_process(detector, samples.data(), 4000);
    silence_detector_destroy(detector);
    ASSERT_GT(onset, 0u);
    ASSERT_LT(onset, 1000u);

    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    EXPECT_EQ(engine_feed_pcm(engine.get(), mono_pcm(samples).data(), 8000), RESULT_OK);
    EXPECT_EQ(engine->skipped_samples, onset);
    EXPECT_EQ(engine->skip_active, 0);
    EXPECT_EQ(engine->write_pos, 4000 - onset);
    EXPECT_EQ(std::vector<float>(engine->ring, engine->ring + 4000 - onset),
              std::vector<float>(samples.begin() + onset, samples.end()));

    // Skipping off: nothing is dropped.
    ConfigPtr keep = default_config();
    keep->skip_initial_silence = 0;
    const EnginePtr kept = make_engine(keep.get(), 1, 11025);
    EXPECT_EQ(engine_feed_pcm(kept.get(), mono_pcm(samples).data(), 8000), RESULT_OK);
    EXPECT_EQ(kept->skipped_samples, 0u);
    EXPECT_EQ(kept->write_pos, 4000u);
}

TEST(FingerprintEngine, SameBlocksForAnySplitOfTheAudio) {
    // With silence skipping off the detector plays no part, so every split of
    // the same PCM must give the same blocks to the bit.
    const ConfigPtr config = short_frame_config();
    const std::vector<uint8_t> pcm = music_like_pcm(4 * (4096 + 12 * 1024), 2, 44100, 7);
    const EnginePtr whole = make_engine(config.get());
    ASSERT_EQ(engine_feed_pcm(whole.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
              RESULT_COMPLETE);
    const Blocks expected = blocks_of(whole.get());
    ASSERT_EQ(expected.traditional.size(), 60u);
    for (uint32_t frames : {1u, 2u, 3u, 5u, 7u, 17u, 511u, 997u, 4096u, 4097u, 0u}) {
        for (uint32_t seed : {1u, 2u}) {
            if (frames != 0 && seed == 2)
                continue;
            const EnginePtr engine = make_engine(config.get());
            EXPECT_EQ(feed_in_pieces(engine.get(), pcm, 4, frames, seed), RESULT_COMPLETE)
                << frames;
            EXPECT_EQ(blocks_of(engine.get()), expected)
                << "pieces of " << frames << " frames, seed " << seed;
        }
    }
    // The default framing, whole against 4096-frame and random pieces.
    ConfigPtr defaults = default_config();
    defaults->skip_initial_silence = 0;
    const std::vector<uint8_t> long_pcm = music_like_pcm(44100 * 15, 2, 44100, 3);
    const EnginePtr reference = make_engine(defaults.get());
    ASSERT_EQ(
        engine_feed_pcm(reference.get(), long_pcm.data(), static_cast<uint32_t>(long_pcm.size())),
        RESULT_COMPLETE);
    const Blocks default_blocks = blocks_of(reference.get());
    EXPECT_EQ(default_blocks.duration_ms, 14210u);
    EXPECT_EQ(default_blocks.raw.size(), 1460u);
    for (uint32_t frames : {4096u, 0u}) {
        const EnginePtr engine = make_engine(defaults.get());
        EXPECT_EQ(feed_in_pieces(engine.get(), long_pcm, 4, frames, 9), RESULT_COMPLETE);
        EXPECT_EQ(blocks_of(engine.get()), default_blocks) << frames;
    }
    // A reset engine starts over exactly.
    engine_reset(reference.get());
    EXPECT_EQ(engine_is_complete(reference.get()), 0);
    EXPECT_EQ(feed_in_pieces(reference.get(), long_pcm, 4, 4096), RESULT_COMPLETE);
    EXPECT_EQ(blocks_of(reference.get()), default_blocks);
}

TEST(FingerprintEngine, StepsThatMakeSamplesWithoutInputDoNotEndTheFeed) {
    // Upsampling 8000 Hz into one-sample rooms (frame hop 1): the resampler
    // often finishes an output from its history alone. The feed must still
    // use the whole block.
    ConfigPtr config = config_with_bands({0, 1000, 1000, 3000});
    config->log2_frame_samples = 6;
    config->frame_sample_offset = 1;
    config->frame_count = 0;
    config->skip_initial_silence = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 8000);
    const std::vector<float> samples = noise_samples(1000, 6);
    ASSERT_EQ(engine_feed_pcm(engine.get(), mono_pcm(samples).data(), 2000), RESULT_OK);

    // The same samples through a converter of their own, with room to spare.
    Resampler* resampler = resampler_create(8000.0f, 11025.0f);
    std::vector<float> out(4000);
    uint32_t consumed = 0, produced = 0;
    resampler_process(resampler, samples.data(), 1000, out.data(), 4000, &consumed, &produced);
    resampler_destroy(resampler);
    ASSERT_EQ(consumed, 1000u);
    ASSERT_GT(produced, 64u);
    // Frame k completes with retained sample 64 + k; an output whose window
    // the block's last sample completed may wait in the history for the next feed.
    const uint32_t frames = fingerprint_state_frame_count(engine->state);
    EXPECT_LE(frames, produced - 63);
    EXPECT_GE(frames, produced - 64);

    // Sample by sample: the same frames.
    const EnginePtr single = make_engine(config.get(), 1, 8000);
    const std::vector<uint8_t> pcm = mono_pcm(samples);
    EXPECT_EQ(feed_in_pieces(single.get(), pcm, 2, 1), RESULT_OK);
    EXPECT_EQ(fingerprint_state_frame_count(single->state), frames);
}

TEST(FingerprintEngine, DigitalSilenceWithSkippingOff) {
    ConfigPtr config = default_config();
    config->skip_initial_silence = 0;
    config->frame_count = 3;
    const EnginePtr engine = make_engine(config.get());
    const std::vector<uint8_t> silence(44100 * 4 * 6, 0);  // six seconds
    EXPECT_EQ(feed_in_pieces(engine.get(), silence, 4, 4096), RESULT_COMPLETE);
    const Blocks blocks = blocks_of(engine.get());
    EXPECT_EQ(blocks.traditional, std::vector<uint8_t>(60, 0));
    EXPECT_EQ(blocks.duration_ms, static_cast<uint32_t>((32768 + 2 * 11264) * 1000.0 / 11025));
}

TEST(FingerprintEngine, SignalStartEstimate) {
    const ConfigPtr config = default_config();
    const EnginePtr engine = make_engine(config.get());
    // Silent throughout and longer than the probe: the bytes of 1024 samples
    // at the analysis rate, 4096 frames of 44100 Hz stereo.
    const std::vector<uint8_t> silence(4 * 20000, 0);
    uint32_t offset = 0;
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), silence.data(),
                                           static_cast<uint32_t>(silence.size()), &offset),
              RESULT_OK);
    EXPECT_EQ(offset, 16384u);
    EXPECT_EQ(engine->write_pos, 0u);
    EXPECT_EQ(engine->skipped_samples, 0u);
    EXPECT_EQ(engine->skip_active, 1);

    const EnginePtr fresh = make_engine(config.get(), 1, 11025);
    std::vector<float> samples(300, 0.0f);
    const std::vector<float> loud = noise_samples(500, 8);
    samples.insert(samples.end(), loud.begin(), loud.end());
    SilenceDetector* detector = silence_detector_create(128, 100, 1000);
    const uint32_t onset = silence_detector_process(detector, samples.data(), 800);
    silence_detector_destroy(detector);
    EXPECT_EQ(engine_estimate_signal_start(fresh.get(), mono_pcm(samples).data(), 1600, &offset),
              RESULT_OK);
    EXPECT_EQ(offset, 2 * onset);
}
