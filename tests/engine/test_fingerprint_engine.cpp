// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_output.h"
#include "engine/fingerprint_engine.h"
#include "engine_test_support.h"
#include "frontend/resampler.h"
#include "frontend/silence_detector.h"
#include "support/allocation_walk.h"

namespace {

// Drives a FingerprintEngine through its C-style functions and checks return codes, output bytes
// and some of its internal counters. PCM passes through conversion and optional silence skipping
// into overlapping frames, whose band values become the Traditional and Raw blocks; a Raw block
// can also be fed back in place of audio. Most tests build a config, create an engine from it,
// feed it and then read the blocks or the stored frames. Expected values come from frame
// arithmetic, a second engine fed differently, or a detector or resampler run alone. The storage
// tests make allocations fail and check the code reported and what the engine holds afterwards.
struct EngineDeleter {
    void operator()(FingerprintEngine* engine) const { engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<FingerprintEngine, EngineDeleter>;

// The defaults describe 44100 Hz stereo 16-bit input, so a sample frame is 4 bytes. The returned
// pointer owns the engine and is null if creation was refused.
EnginePtr make_engine(const SigConfig* config, uint32_t channels = 2, uint32_t rate = 44100,
                      uint32_t bits = 16) {
    FingerprintEngine* engine = nullptr;
    const char* reason = nullptr;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The test carries on after a failure here, with the engine's own reason in the message.
    EXPECT_EQ(engine_create(channels, rate, bits, config, &engine, &reason), RESULT_OK)
        << (reason != nullptr ? reason : "");
    return EnginePtr(engine);
}

// Mono 16-bit PCM from float sample values.
std::vector<uint8_t> mono_pcm(const std::vector<float>& samples) {
    std::vector<uint8_t> pcm;
    for (float s : samples) {
        // Going through int16_t first keeps negative samples well defined: -2 becomes 0xFFFE and
        // is stored low byte first as FE FF. The input must already lie in the 16-bit range, and
        // fractions are cut off towards zero.
        const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(s));
        pcm.push_back(static_cast<uint8_t>(bits & 0xFF));
        pcm.push_back(static_cast<uint8_t>(bits >> 8));
    }
    return pcm;
}

// Whole numbers within ±8000 survive the trip through 16-bit PCM exactly, so tests can compare the
// engine's floats with these values for equality.
std::vector<float> noise_samples(uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-8000, 8000);
    std::vector<float> out(count);
    for (float& s : out)
        s = static_cast<float>(value(random));
    return out;
}

// Both `from` and `count` are in bytes, not samples. The caller keeps the range inside `pcm`, as
// nothing is checked here.
ResultCode feed(FingerprintEngine* engine, const std::vector<uint8_t>& pcm, size_t from,
                size_t count) {
    return engine_feed_pcm(engine, pcm.data() + from, static_cast<uint32_t>(count));
}

// Feeds `pcm` in pieces of `frames_per_feed` sample frames (0: random sizes
// from the seed) until it is used up or a feed reports completion.
ResultCode feed_in_pieces(FingerprintEngine* engine, const std::vector<uint8_t>& pcm,
                          uint32_t frame_bytes, uint32_t frames_per_feed, uint32_t seed = 0) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> size(1, 9000);
    size_t at = 0;
    ResultCode result = RESULT_OK;
    while (at < pcm.size()) {
        // The generator is drawn from only when the piece size is 0, so the seed has no effect on
        // fixed sizes.
        const size_t frames = frames_per_feed != 0 ? frames_per_feed : size(random);
        // The last piece is cut to what is left. With 10 frames of 4 bytes and pieces of 4 frames,
        // the feeds are 16, 16 and 8 bytes.
        const size_t bytes = std::min(frames * frame_bytes, pcm.size() - at);
        result = feed(engine, pcm, at, bytes);
        // A whole number of sample frames should never be refused, so a bad-argument result points
        // to the splitting or the engine's size check, whatever the calling test expects.
        EXPECT_NE(result, RESULT_BAD_ARGUMENT);
        // Stops on completion as well as on failure and hands that code back. An empty `pcm` makes
        // no feed at all and returns RESULT_OK.
        if (result != RESULT_OK)
            break;
        at += bytes;
    }
    return result;
}

// The defaulted comparison covers both byte blocks and both millisecond figures, so one EXPECT_EQ
// on two of these checks the complete output of two engines.
struct Blocks {
    std::vector<uint8_t> traditional;
    std::vector<uint8_t> raw;
    uint32_t offset_ms = 0;
    uint32_t duration_ms = 0;
    bool operator==(const Blocks&) const = default;
};

// Reads both outputs through the size-then-write pairs. The engine must be ready to write a
// Traditional block, otherwise the expectations here fail. Reading doesn't use the engine up:
// tests go on to reset it.
Blocks blocks_of(FingerprintEngine* engine) {
    Blocks out;
    uint32_t size = 0;
    EXPECT_EQ(engine_traditional_size(engine, &size), RESULT_OK);
    out.traditional.resize(size);
    EXPECT_EQ(engine_write_traditional(engine, out.traditional.data(), size, &out.offset_ms,
                                       &out.duration_ms),
              RESULT_OK);
    EXPECT_EQ(engine_raw_size(engine, &size), RESULT_OK);
    out.raw.resize(size);
    // The Raw writer gets its own variables so that its figures can be compared with the
    // Traditional writer's; both must report the same offset and duration.
    uint32_t offset = 0, duration = 0;
    EXPECT_EQ(engine_write_raw(engine, out.raw.data(), size, &offset, &duration), RESULT_OK);
    EXPECT_EQ(offset, out.offset_ms);
    EXPECT_EQ(duration, out.duration_ms);
    return out;
}

// Short frames (4096 samples, a new one every 1024) keep whole-engine runs quick.
ConfigPtr short_frame_config() {
    ConfigPtr config = default_config();
    config->log2_frame_samples = 12;
    config->frame_sample_offset = 1024;
    // With skipping on, the number of dropped samples would shift the frame boundaries. With it
    // off, frame k completes at 4096 + (k - 1) * 1024 retained samples, so the twelfth needs
    // 15360.
    config->skip_initial_silence = 0;
    return config;
}

}  // namespace

// Runs a table of single changes to a default setup, then checks null arguments and the exact
// reason texts. Several bad settings are expected to give RESULT_NO_MEMORY rather than
// RESULT_BAD_ARGUMENT, so the two codes can't be swapped freely.
TEST(FingerprintEngine, CreationRefusals) {
    struct Case {
        const char* name;
        uint32_t channels, rate, bits;
        // A plain function pointer is enough because the lambdas in the table capture nothing and
        // convert to it.
        void (*change)(SigConfig*);
        ResultCode expected;
    };
    const auto none = [](SigConfig*) {};
    // The size cases follow from channels * bits / 8. 65535 channels of 256 bits make 2097120
    // bytes, above 1 MiB; one channel of 4 bits rounds down to 0 bytes; 2 * 0x80000000 is 2^32,
    // which is 0 in 32-bit arithmetic. 65535 channels of 8 bits stay below the limit and are
    // accepted.
    const Case cases[] = {
        {"defaults", 2, 44100, 16, none, RESULT_OK},
        {"zero channels", 0, 44100, 16, none, RESULT_BAD_ARGUMENT},
        {"zero rate", 2, 0, 16, none, RESULT_BAD_ARGUMENT},
        {"zero bits", 2, 44100, 0, none, RESULT_BAD_ARGUMENT},
        {"65536 channels", 65536, 44100, 8, none, RESULT_BAD_ARGUMENT},
        {"65535 channels", 65535, 44100, 8, none, RESULT_OK},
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
        // A fresh config for each case keeps one case's change from leaking into the next.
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
            // A refusal has to null the caller's pointer, not leave it alone; the bogus start
            // value above would otherwise still be there and be passed to engine_destroy below.
            EXPECT_EQ(engine, nullptr) << c.name;
            // ASSERT, because strlen on a null reason would be undefined behaviour.
            ASSERT_NE(reason, nullptr) << c.name;
            EXPECT_GT(std::strlen(reason), 10u) << c.name;
        }
        // Reached for refused cases too, with a null engine; engine_destroy answers that with a
        // code, as checked at the end of this test.
        engine_destroy(engine);
    }
    const ConfigPtr config = default_config();
    const char* reason = nullptr;
    EXPECT_EQ(engine_create(2, 44100, 16, config.get(), nullptr, &reason), RESULT_BAD_ARGUMENT);
    EXPECT_STREQ(reason, "no location for the engine");
    FingerprintEngine* engine = nullptr;
    // The reason location is optional: passing null for it must still give the same code as the
    // call after it.
    EXPECT_EQ(engine_create(0, 44100, 16, config.get(), &engine, nullptr), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_create(0, 44100, 16, config.get(), &engine, &reason), RESULT_BAD_ARGUMENT);
    EXPECT_STREQ(reason, "channel count is zero");
    // Changes the shared config for the checks that follow, so it must come after those that need
    // valid defaults.
    config->frame_sample_offset = 0;
    EXPECT_EQ(engine_create(1, 11025, 16, config.get(), &engine, &reason), RESULT_BAD_ARGUMENT);
    EXPECT_STREQ(reason, "FRAME_SAMPLE_OFFSET must lie between 1 and the frame length");
    // The three functions treat a null engine differently: destroying reports a bad argument,
    // resetting succeeds, and the completion query says no.
    EXPECT_EQ(engine_destroy(nullptr), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_reset(nullptr), RESULT_OK);
    EXPECT_EQ(engine_is_complete(nullptr), 0);
}

// Repeats creation with a failure injected at a different allocation in each pass; the pass with
// `fail_at` 0 has no failure and must succeed.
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
            // On failure the caller gets no engine, so whatever was built before the failing
            // allocation has to be released by engine_create itself.
            EXPECT_EQ(engine, nullptr);
            ASSERT_NE(reason, nullptr);
        }
        engine_destroy(engine);
    });
    // A lower bound rather than an exact count, so the test still notices a walk that covered too
    // little without depending on how many allocations creation makes.
    EXPECT_GE(count, 5u);
}

TEST(FingerprintEngine, FramesCompleteEveryHopAfterTheFirstFrame) {
    // 11025 Hz mono passes through unchanged, so retained samples = fed samples.
    ConfigPtr config = default_config();
    config->skip_initial_silence = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // 160000 samples are enough for the furthest feed below, which ends at sample 156772.
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(160000, 3));
    size_t fed = 0;  // samples
    // Takes an absolute sample position and feeds only what lies between it and the last one, 2
    // bytes per sample. Positions must rise from call to call, since a feed of 0 bytes is refused.
    auto feed_to = [&](size_t total) {
        const ResultCode result = feed(engine.get(), pcm, 2 * fed, 2 * (total - fed));
        fed = total;
        return result;
    };
    // One sample short of the 32768-sample frame must store nothing; the single sample that
    // follows completes it.
    EXPECT_EQ(feed_to(32767), RESULT_OK);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u);
    EXPECT_EQ(feed_to(32768), RESULT_OK);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 1u);
    for (uint32_t frame = 2; frame <= 11; ++frame) {
        // Each frame starts 11264 samples after the one before: frame 2 ends at 44032 and frame 11
        // at 145408. Stopping at `end - 1` first catches a frame that completes one sample early.
        const size_t end = 32768 + size_t{frame - 1} * 11264;
        EXPECT_EQ(feed_to(end - 1), RESULT_OK);
        EXPECT_EQ(fingerprint_state_frame_count(engine->state), frame - 1);
        EXPECT_EQ(feed_to(end), RESULT_OK);
        EXPECT_EQ(fingerprint_state_frame_count(engine->state), frame);
    }
    EXPECT_EQ(feed_to(156671), RESULT_OK);
    EXPECT_EQ(engine_is_complete(engine.get()), 0);
    // The feed runs 100 samples past the twelfth frame's end at 32768 + 11 * 11264 = 156672, so
    // completion in the middle of a block must be reported and the rest must not add a frame.
    EXPECT_EQ(feed_to(156672 + 100), RESULT_COMPLETE) << "the twelfth frame at 156672";
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 12u);
    EXPECT_EQ(engine_is_complete(engine.get()), 1);
    // Feeding a finished engine is not an error; it just reports completion again.
    EXPECT_EQ(feed(engine.get(), pcm, 0, 2), RESULT_COMPLETE);
    EXPECT_EQ(engine->skipped_samples, 0u);
}

TEST(FingerprintEngine, FrameOffsetAndNoFrameLimit) {
    ConfigPtr config = short_frame_config();
    // The first two completed frames are passed over, and a `frame_count` of 0 sets no limit on
    // how many are stored afterwards.
    config->frame_offset = 2;
    config->frame_count = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // 4096 + 3 * 1024 samples complete exactly four frames: two to pass over and two to store.
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(4096 + 3 * 1024, 4));
    EXPECT_EQ(feed(engine.get(), pcm, 0, 2 * (4096 + 1024)), RESULT_OK);
    EXPECT_EQ(engine_is_complete(engine.get()), 0) << "two frames passed over";
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u);
    EXPECT_EQ(feed(engine.get(), pcm, 2 * (4096 + 1024), 2 * 2048), RESULT_OK)
        << "no limit: feeds say 0";
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 2u);
    // Without a limit the query says complete once frames are stored, although the feed that
    // stored them returned RESULT_OK. Callers can't treat the two answers as the same.
    EXPECT_EQ(engine_is_complete(engine.get()), 1);
    // The stored frames are the third and fourth completed ones.
    ConfigPtr all = short_frame_config();
    all->frame_count = 0;
    const EnginePtr plain = make_engine(all.get(), 1, 11025);
    EXPECT_EQ(feed(plain.get(), pcm, 0, pcm.size()), RESULT_OK);
    ASSERT_EQ(fingerprint_state_frame_count(plain->state), 4u);
    // The ASSERT before this guarantees four frames, so both `next` steps are valid. The two lists
    // then end together, two frames later.
    const FrameBands* third = plain->state->first_frame->next->next;
    for (const FrameBands* a = engine->state->first_frame; a != nullptr;
         a = a->next, third = third->next) {
        EXPECT_EQ(std::vector<float>(a->energy, a->energy + 15),
                  std::vector<float>(third->energy, third->energy + 15));
        EXPECT_EQ(std::vector<float>(a->rms, a->rms + 15),
                  std::vector<float>(third->rms, third->rms + 15));
    }
}

TEST(FingerprintEngine, BadFeedsChangeNothing) {
    const ConfigPtr config = default_config();
    const EnginePtr engine = make_engine(config.get());
    // At 4 bytes per stereo 16-bit frame, 6 bytes are one and a half frames. The block has to be
    // refused whole, not used up to the last full frame.
    const std::vector<uint8_t> six(6, 0x11);
    EXPECT_EQ(engine_feed_pcm(engine.get(), six.data(), 6), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_feed_pcm(engine.get(), six.data(), 0), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_feed_pcm(engine.get(), nullptr, 4), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_feed_pcm(nullptr, six.data(), 4), RESULT_BAD_ARGUMENT);
    // Shows that the refused feeds neither stored a sample nor counted one as skipped.
    EXPECT_EQ(engine->write_pos, 0u);
    EXPECT_EQ(engine->skipped_samples, 0u);
    uint32_t offset = 0;
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), six.data(), 6, &offset),
              RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), six.data(), 4, nullptr),
              RESULT_BAD_ARGUMENT);
}

TEST(FingerprintEngine, SilenceSkippingDropsTheLeadAndKeepsTheRestContiguous) {
    const ConfigPtr config = default_config();
    std::vector<float> samples(1000, 0.0f);
    const std::vector<float> loud = noise_samples(3000, 5);
    samples.insert(samples.end(), loud.begin(), loud.end());
    // What a fresh detector says about the same samples in one piece.
    SilenceDetector* detector = silence_detector_create(128, 100, 1000);
    // The engine should arrive at this same onset. That holds only while the arguments given to
    // this detector agree with what the engine uses under the default config.
    const uint32_t onset = silence_detector_process(detector, samples.data(), 4000);
    silence_detector_destroy(detector);
    // The onset must fall strictly inside the 1000 silent samples. At 0 nothing would be dropped,
    // and the checks below would prove nothing about skipping.
    ASSERT_GT(onset, 0u);
    ASSERT_LT(onset, 1000u);

    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // 4000 samples are 8000 bytes. The temporary PCM vector lives until the end of the full
    // expression, so its pointer stays valid for the call.
    EXPECT_EQ(engine_feed_pcm(engine.get(), mono_pcm(samples).data(), 8000), RESULT_OK);
    EXPECT_EQ(engine->skipped_samples, onset);
    // Skipping turns itself off once the signal starts, so later quiet passages are kept.
    EXPECT_EQ(engine->skip_active, 0);
    EXPECT_EQ(engine->write_pos, 4000 - onset);
    // The kept samples must begin at the ring's first slot with no gap. Exact float equality works
    // because 11025 Hz mono passes through unconverted and the samples are whole numbers.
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
    // 65536 frames at 44100 Hz make about 16384 samples at 11025 Hz, while the twelfth frame needs
    // 15360. The spare 1024 leave room for samples the resampler holds back.
    const std::vector<uint8_t> pcm = music_like_pcm(4 * (4096 + 12 * 1024), 2, 44100, 7);
    const EnginePtr whole = make_engine(config.get());
    ASSERT_EQ(engine_feed_pcm(whole.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
              RESULT_COMPLETE);
    const Blocks expected = blocks_of(whole.get());
    ASSERT_EQ(expected.traditional.size(), 60u);
    // Odd sizes put the feed boundaries at changing positions against the 4:1 rate conversion and
    // the frame hop; 4096 and 4097 sit at and just past a round size, and 0 asks for random
    // pieces.
    for (uint32_t frames : {1u, 2u, 3u, 5u, 7u, 17u, 511u, 997u, 4096u, 4097u, 0u}) {
        for (uint32_t seed : {1u, 2u}) {
            // The seed matters only for random pieces, so a second pass with a fixed size would
            // repeat the first.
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
    // Twelve frames span 156672 samples, and 156672 * 1000 / 11025 = 14210.6, cut to 14210. The
    // Raw size is 20 + 8 * 15 * 12 = 1460 bytes.
    EXPECT_EQ(default_blocks.duration_ms, 14210u);
    EXPECT_EQ(default_blocks.raw.size(), 1460u);
    for (uint32_t frames : {4096u, 0u}) {
        const EnginePtr engine = make_engine(defaults.get());
        EXPECT_EQ(feed_in_pieces(engine.get(), long_pcm, 4, frames, 9), RESULT_COMPLETE);
        EXPECT_EQ(blocks_of(engine.get()), default_blocks) << frames;
    }
    // A reset engine starts over exactly.
    engine_reset(reference.get());
    // The engine was complete before the reset, so this fails if the reset leaves stored frames
    // behind.
    EXPECT_EQ(engine_is_complete(reference.get()), 0);
    EXPECT_EQ(feed_in_pieces(reference.get(), long_pcm, 4, 4096), RESULT_COMPLETE);
    EXPECT_EQ(blocks_of(reference.get()), default_blocks);
}

TEST(FingerprintEngine, StepsThatMakeSamplesWithoutInputDoNotEndTheFeed) {
    // Upsampling 8000 Hz into one-sample rooms (frame hop 1): the resampler
    // often finishes an output from its history alone. The feed must still
    // use the whole block.
    ConfigPtr config = config_with_bands({0, 1000, 1000, 3000});
    // Frames of 64 samples with a hop of 1 mean that, after the first frame, each retained sample
    // completes another one.
    config->log2_frame_samples = 6;
    config->frame_sample_offset = 1;
    config->frame_count = 0;
    config->skip_initial_silence = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 8000);
    const std::vector<float> samples = noise_samples(1000, 6);
    // RESULT_OK alone wouldn't show that the whole block was used, so the frame count is checked
    // against a separate resampler run below.
    ASSERT_EQ(engine_feed_pcm(engine.get(), mono_pcm(samples).data(), 2000), RESULT_OK);

    // The same samples through a converter of their own, with room to spare.
    Resampler* resampler = resampler_create(8000.0f, 11025.0f);
    // 1000 samples at 8000 Hz make about 1378 at 11025 Hz, so 4000 slots can't be what stops the
    // resampler.
    std::vector<float> out(4000);
    uint32_t consumed = 0, produced = 0;
    resampler_process(resampler, samples.data(), 1000, out.data(), 4000, &consumed, &produced);
    resampler_destroy(resampler);
    ASSERT_EQ(consumed, 1000u);
    // Keeps the unsigned subtractions below from wrapping.
    ASSERT_GT(produced, 64u);
    // Frame k completes with retained sample 64 + k; an output whose window
    // the block's last sample completed may wait in the history for the next feed.
    const uint32_t frames = fingerprint_state_frame_count(engine->state);
    // Had the engine retained all `produced` samples, it would hold produced - 63 frames; with one
    // output still waiting it holds one fewer. For 1378 outputs that is 1315 or 1314.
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
    // Three frames need 32768 + 2 * 11264 = 55296 samples, about 5.02 seconds, so six seconds of
    // silence are enough to complete.
    config->frame_count = 3;
    const EnginePtr engine = make_engine(config.get());
    const std::vector<uint8_t> silence(44100 * 4 * 6, 0);  // six seconds
    EXPECT_EQ(feed_in_pieces(engine.get(), silence, 4, 4096), RESULT_COMPLETE);
    const Blocks blocks = blocks_of(engine.get());
    // Silence must come out as clean zeros, which guards against values such as NaN from dividing
    // by a zero level.
    EXPECT_EQ(blocks.traditional, std::vector<uint8_t>(60, 0));
    EXPECT_EQ(blocks.duration_ms, static_cast<uint32_t>((32768 + 2 * 11264) * 1000.0 / 11025));
}

// A 24-bit engine can be created and accepts feeds of whole 6-byte frames, but no samples reach
// the ring. RESULT_OK from a feed is therefore no proof that audio was taken in.
TEST(FingerprintEngine, OtherSampleSizesConvertNothing) {
    ConfigPtr config = default_config();
    const EnginePtr engine = make_engine(config.get(), 2, 44100, 24);
    const std::vector<uint8_t> pcm(6 * 1000, 0x40);
    EXPECT_EQ(engine_feed_pcm(engine.get(), pcm.data(), 6000), RESULT_OK);
    EXPECT_EQ(engine->write_pos, 0u);
    // Starts at a value other than the expected 0, so the check shows that the estimate really
    // writes its result.
    uint32_t offset = 77;
    EXPECT_EQ(engine_estimate_signal_start(engine.get(), pcm.data(), 6000, &offset), RESULT_OK);
    EXPECT_EQ(offset, 0u);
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
    // The answer is in bytes, not samples: 4096 frames of 4 bytes. The 80000 bytes given are
    // longer, so the estimate stops at the probe's length rather than the block's.
    EXPECT_EQ(offset, 16384u);
    // An estimate only looks: it must not store samples, count skipped ones or use up the engine's
    // silence skipping.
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
    // 800 mono samples are shorter than the probe, so the onset decides the result; each sample is
    // 2 bytes.
    EXPECT_EQ(offset, 2 * onset);
}

TEST(FingerprintEngine, OutputBlocksAndFigures) {
    ConfigPtr config = short_frame_config();
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // Enough for eleven frames, one short of the default limit of twelve, so the engine has data
    // but isn't complete.
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(4096 + 10 * 1024, 9));
    EXPECT_EQ(engine_feed_pcm(engine.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
              RESULT_OK);
    ASSERT_EQ(fingerprint_state_frame_count(engine->state), 11u);
    // Not complete: code 2 and the figures left alone; the Raw block is written.
    std::vector<uint8_t> block(60);
    // Values that neither writer would produce here, so an unwanted write to either figure shows
    // up.
    uint32_t offset = 555, duration = 555;
    EXPECT_EQ(engine_write_traditional(engine.get(), block.data(), 60, &offset, &duration),
              RESULT_NOT_READY);
    EXPECT_EQ(offset, 555u);
    EXPECT_EQ(duration, 555u);
    uint32_t size = 0;
    EXPECT_EQ(engine_raw_size(engine.get(), &size), RESULT_OK);
    // 20 header bytes, then 8 bytes for each of 15 bands in 11 frames: 1340 in all.
    EXPECT_EQ(size, 20u + 8 * 15 * 11);
    std::vector<uint8_t> raw(size);
    // The buffer must hold the whole block; one byte less is refused rather than filled in part.
    EXPECT_EQ(engine_write_raw(engine.get(), raw.data(), size - 1, &offset, &duration),
              RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_write_raw(engine.get(), raw.data(), size, &offset, &duration), RESULT_OK);
    EXPECT_EQ(duration, static_cast<uint32_t>((10 * 1024 + 4096) * 1000.0 / 11025));
    // Little-endian header words: engine version at 0, state version at 8, band count at 12 and
    // frame count at 16. The skipped-sample count sits at 4.
    EXPECT_EQ(get_le32(&raw[0]), 1u);
    EXPECT_EQ(get_le32(&raw[8]), 1u);
    EXPECT_EQ(get_le32(&raw[12]), 15u);
    EXPECT_EQ(get_le32(&raw[16]), 11u);
    // The engine still isn't ready, yet a 59-byte buffer gives RESULT_BAD_ARGUMENT and not
    // RESULT_NOT_READY, so the size is judged first.
    EXPECT_EQ(engine_write_traditional(engine.get(), block.data(), 59, nullptr, nullptr),
              RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_write_traditional(nullptr, block.data(), 60, nullptr, nullptr),
              RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_traditional_size(engine.get(), nullptr), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_raw_size(nullptr, &size), RESULT_BAD_ARGUMENT);
}

TEST(FingerprintEngine, MillisecondFigures) {
    // Figures from the frame count and a skipped count brought by Raw input.
    const ConfigPtr config = default_config();
    // Figures are cut, not rounded: 100 skipped samples are 9.07 ms, and one frame of 32768 is
    // 2972.2 ms. The largest count times 1000 doesn't fit in 32 bits, so that case fails if the
    // product is computed in that width.
    const struct {
        uint32_t skipped;
        uint32_t frames;
        uint32_t offset_ms;
        uint32_t duration_ms;
    } cases[] = {{11025, 12, 1000, 14210},
                 {100, 12, 9, 14210},
                 {0, 1, 0, 2972},
                 {0xFFFFFFFFu, 12, 389566194, 14210}};
    for (const auto& c : cases) {
        const EnginePtr engine = make_engine(config.get());
        std::vector<uint8_t> block;
        // Builds the Raw layout by hand: engine version, skipped count, then the state block with
        // its own header and records.
        put_le32(block, 1);
        put_le32(block, c.skipped);
        const std::vector<uint8_t> state = state_raw_block(
            15,
            std::vector<std::vector<BandPair>>(c.frames, std::vector<BandPair>(15, {4.0f, 2.0f})));
        block.insert(block.end(), state.begin(), state.end());
        EXPECT_EQ(engine_feed_raw(engine.get(), block.data(), static_cast<uint32_t>(block.size())),
                  c.frames == 12 ? RESULT_COMPLETE : RESULT_OK);
        std::vector<uint8_t> raw(block.size());
        // Starting from 1 shows that an offset of 0 is written and not just left over.
        uint32_t offset = 1, duration = 1;
        EXPECT_EQ(engine_write_raw(engine.get(), raw.data(), static_cast<uint32_t>(raw.size()),
                                   &offset, &duration),
                  RESULT_OK);
        // Writing back what was read must give the same bytes, header included.
        EXPECT_EQ(raw, block);
        EXPECT_EQ(offset, c.offset_ms) << c.skipped;
        EXPECT_EQ(duration, c.duration_ms) << c.frames;
    }
}

TEST(FingerprintEngine, NoFrameLimitWritesWhateverIsStoredFromTheFirstFrameOn) {
    ConfigPtr config = short_frame_config();
    config->frame_count = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // Before the first stored frame there is no fingerprint (an all-zero
    // block would pass for one), while the Raw block holds the 0 frames.
    std::vector<uint8_t> traditional(60, 7);
    uint32_t offset = 99;
    uint32_t duration = 99;
    // With no frame limit, readiness depends on having a stored frame. The buffer filled with 7s
    // and the two 99s show that a refused write touches none of its outputs.
    EXPECT_EQ(engine_write_traditional(engine.get(), traditional.data(), 60, &offset, &duration),
              RESULT_NOT_READY);
    EXPECT_EQ(traditional, std::vector<uint8_t>(60, 7));
    EXPECT_EQ(offset, 99u);
    EXPECT_EQ(duration, 99u);
    uint32_t size = 0;
    EXPECT_EQ(engine_raw_size(engine.get(), &size), RESULT_OK);
    EXPECT_EQ(size, 20u);
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(4096, 10));
    EXPECT_EQ(engine_feed_pcm(engine.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
              RESULT_OK);
    const Blocks one = blocks_of(engine.get());
    // One frame already gives a non-zero first half of the block, while the second 30 bytes stay
    // zero.
    EXPECT_NE(std::vector<uint8_t>(one.traditional.begin(), one.traditional.begin() + 30),
              std::vector<uint8_t>(30, 0));
    EXPECT_EQ(std::vector<uint8_t>(one.traditional.begin() + 30, one.traditional.end()),
              std::vector<uint8_t>(30, 0));
}

TEST(FingerprintEngine, RawRoundTrip) {
    ConfigPtr config = default_config();  // silence skipping on, so the offset is not 0
    const std::vector<uint8_t> pcm = music_like_pcm(44100 * 16, 2, 44100, 11, 44100 / 2);
    const EnginePtr source = make_engine(config.get());
    ASSERT_EQ(feed_in_pieces(source.get(), pcm, 4, 4096), RESULT_COMPLETE);
    const Blocks written = blocks_of(source.get());
    // Makes sure a real offset is carried through the Raw block; with 0 the round trip couldn't
    // show that the skipped count survives.
    EXPECT_GT(written.offset_ms, 400u);

    const EnginePtr reader = make_engine(config.get());
    EXPECT_EQ(engine_feed_raw(reader.get(), written.raw.data(),
                              static_cast<uint32_t>(written.raw.size())),
              RESULT_COMPLETE);
    // The reader never saw any PCM, so its Traditional block must come out of the Raw records
    // alone and still match byte for byte.
    EXPECT_EQ(blocks_of(reader.get()), written);
}

TEST(FingerprintEngine, RefusedRawBlocksChangeNothing) {
    const ConfigPtr config = default_config();
    const std::vector<uint8_t> state = state_raw_block(
        15, std::vector<std::vector<BandPair>>(3, std::vector<BandPair>(15, {9.0f, 3.0f})));
    // Puts the 8-byte engine header in front of any state block, so each case can spoil one part
    // and leave the rest valid.
    auto engine_block = [](uint32_t version, uint32_t skipped, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> block;
        put_le32(block, version);
        put_le32(block, skipped);
        block.insert(block.end(), body.begin(), body.end());
        return block;
    };
    std::vector<uint8_t> wrapping;  // 12 + 120 n wraps to 20 for this n
    put_le32(wrapping, 1);
    put_le32(wrapping, 15);
    // 120 * 250539759 is 30064771080, which is 8 modulo 2^32, and 12 + 8 = 20 is exactly this
    // block's size. A length check in 32 bits would accept it and then expect about 250 million
    // frames.
    put_le32(wrapping, 250539759u);
    wrapping.resize(20, 0);
    std::vector<uint8_t> longer = state;
    longer.push_back(0);
    const struct {
        const char* name;
        std::vector<uint8_t> block;
    } cases[] = {
        {"engine version 2", engine_block(2, 500, state)},
        {"state version 2", engine_block(1, 500, state_raw_block(15, {}, 2))},
        {"14 bands", engine_block(1, 500, state_raw_block(14, {std::vector<BandPair>(14)}))},
        {"one byte long", engine_block(1, 500, longer)},
        {"one byte short",
         engine_block(1, 500, std::vector<uint8_t>(state.begin(), state.end() - 1))},
        {"wrapping length", engine_block(1, 500, wrapping)},
        {"header only", engine_block(1, 500, {})},
    };
    // One engine serves all the refused blocks, so anything a refusal left behind would also show
    // in the cases after it.
    const EnginePtr engine = make_engine(config.get());
    for (const auto& c : cases) {
        EXPECT_EQ(
            engine_feed_raw(engine.get(), c.block.data(), static_cast<uint32_t>(c.block.size())),
            RESULT_BAD_ARGUMENT)
            << c.name;
        // Each case built here carries a skipped count of 500, so a count stored before the block
        // was fully checked would be seen.
        EXPECT_EQ(engine->skipped_samples, 0u) << c.name;
        EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u) << c.name;
    }
    EXPECT_EQ(engine_feed_raw(engine.get(), nullptr, 100), RESULT_BAD_ARGUMENT);
    // A good block whose records cannot get storage is out of storage, not bad.
    const std::vector<uint8_t> good = engine_block(1, 11025, state);
    // Makes the next allocation fail. The block itself is valid, so this reaches the storing of
    // records after the checks have passed.
    mem_test_fail_at(1);
    EXPECT_EQ(engine_feed_raw(engine.get(), good.data(), static_cast<uint32_t>(good.size())),
              RESULT_NO_MEMORY);
    // Ends the failure injection before the same block is fed again below.
    mem_test_reset();
    // The skipped count may be taken over only when the records are in as well, otherwise a failed
    // feed would leave an offset without frames.
    EXPECT_EQ(engine->skipped_samples, 0u);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u);
    // A good block still sets the count afterwards; a later one's count is ignored.
    EXPECT_EQ(engine_feed_raw(engine.get(), good.data(), static_cast<uint32_t>(good.size())),
              RESULT_OK);
    EXPECT_EQ(engine->skipped_samples, 11025u);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 3u);
    const std::vector<uint8_t> later = engine_block(1, 7, state_raw_block(15, {}));
    EXPECT_EQ(later.size(), 20u);
    EXPECT_EQ(engine_feed_raw(engine.get(), later.data(), 20), RESULT_OK)
        << "20 bytes: taken, adds nothing";
    EXPECT_EQ(engine->skipped_samples, 11025u);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 3u);
}

TEST(FingerprintEngine, FeedAndWriteOutOfStorage) {
    // Every allocation of a complete run fails once: creation says 4; a frame
    // result that cannot be had makes the feed say 4 (never a fingerprint of
    // other audio); the Traditional values without storage give 2. Nothing is
    // left behind.
    const ConfigPtr config = short_frame_config();
    const std::vector<uint8_t> pcm = music_like_pcm(4 * (4096 + 13 * 1024), 2, 44100, 5);
    const EnginePtr reference_engine = make_engine(config.get());
    ASSERT_EQ(
        engine_feed_pcm(reference_engine.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
        RESULT_COMPLETE);
    const Blocks reference = blocks_of(reference_engine.get());
    // In each pass the failure lands in creation, in feeding or in writing. The allocation counter
    // is read between these steps to tell which one it hit and so which code to expect.
    walk_allocation_failures([&](uint64_t fail_at) {
        FingerprintEngine* engine = nullptr;
        const ResultCode created = engine_create(2, 44100, 16, config.get(), &engine, nullptr);
        if (created != RESULT_OK) {
            EXPECT_EQ(created, RESULT_NO_MEMORY);
            EXPECT_EQ(engine, nullptr);
            return;
        }
        const uint64_t after_create = mem_test_counters().allocations;
        const ResultCode fed = feed_in_pieces(engine, pcm, 4, 4096);
        // If creation made 10 allocations and feeding brought the total to 30, `fail_at` 11 to 30
        // hit the feed. With `fail_at` 0 this is false, so the pass without a failure must
        // complete.
        const bool frame_dropped =
            fail_at > after_create && fail_at <= mem_test_counters().allocations;
        EXPECT_EQ(fed, frame_dropped ? RESULT_NO_MEMORY : RESULT_COMPLETE) << fail_at;
        // A feed that ran out of storage ends the pass, as there is no complete fingerprint to
        // compare.
        if (frame_dropped) {
            engine_destroy(engine);
            return;
        }
        std::vector<uint8_t> block(60);
        // Read again just before writing, so that allocations made by the writer can be told apart
        // from those of the feed.
        const uint64_t before_write = mem_test_counters().allocations;
        const ResultCode written =
            engine_write_traditional(engine, block.data(), 60, nullptr, nullptr);
        const bool output_failed =
            fail_at > before_write && fail_at <= mem_test_counters().allocations;
        EXPECT_EQ(written, output_failed ? RESULT_NOT_READY : RESULT_OK) << fail_at;
        // When the writer succeeds, the block must equal the one from an undisturbed run, so a
        // failure elsewhere can't change the result unnoticed.
        if (!output_failed) {
            EXPECT_EQ(block, reference.traditional) << fail_at;
        }
        std::vector<uint8_t> raw(reference.raw.size());
        // Expected to succeed even when the Traditional writer has just failed, so that failure
        // must leave the stored frames intact.
        EXPECT_EQ(engine_write_raw(engine, raw.data(), static_cast<uint32_t>(raw.size()), nullptr,
                                   nullptr),
                  RESULT_OK);
        engine_destroy(engine);
    });
}
