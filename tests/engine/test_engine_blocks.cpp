// SPDX-License-Identifier: Apache-2.0
// The blocks an engine writes, their millisecond figures, Raw input and out of storage while
// feeding and writing.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/allocation_walk.h"

// Feeds engines PCM or Raw blocks and checks the two blocks they write, the millisecond figures
// and the state left behind by a refusal. An engine Raw block is a version and a count of skipped
// samples, 8 bytes, followed by a state Raw block with a 12-byte header of its own. Raw output can
// be had at any time, but Traditional output needs a complete engine or, without a frame limit,
// one stored frame. The storage tests plan failures through a global allocation counter, which has
// to be reset before normal work goes on.
TEST(FingerprintEngine, OutputBlocksAndFigures) {
    ConfigPtr config = short_frame_config();
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // The first 4096 samples make one frame and each further 1024 another, so this gives 11, one
    // short of the default limit of 12.
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(4096 + 10 * 1024, 9));
    EXPECT_EQ(engine_feed_pcm(engine.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
              RESULT_OK);
    ASSERT_EQ(fingerprint_state_frame_count(engine->state), 11u);
    // Not complete: code 2 and the figures left alone; the Raw block is written.
    std::vector<uint8_t> block(60);
    // The markers show whether a refused write touches the figures.
    uint32_t offset = 555, duration = 555;
    EXPECT_EQ(engine_write_traditional(engine.get(), block.data(), 60, &offset, &duration),
              RESULT_NOT_READY);
    EXPECT_EQ(offset, 555u);
    EXPECT_EQ(duration, 555u);
    uint32_t size = 0;
    EXPECT_EQ(engine_raw_size(engine.get(), &size), RESULT_OK);
    // The two headers take 8 + 12 bytes, and each of the 15 bands has 8 bytes in each of the 11
    // frames: 1340 in all.
    EXPECT_EQ(size, 20u + 8 * 15 * 11);
    std::vector<uint8_t> raw(size);
    EXPECT_EQ(engine_write_raw(engine.get(), raw.data(), size - 1, &offset, &duration),
              RESULT_BAD_ARGUMENT);
    EXPECT_EQ(engine_write_raw(engine.get(), raw.data(), size, &offset, &duration), RESULT_OK);
    // The duration runs from the start of the first frame to the end of the last: 14336 samples at
    // 11025 Hz, cut down to 1300 ms.
    EXPECT_EQ(duration, static_cast<uint32_t>((10 * 1024 + 4096) * 1000.0 / 11025));
    // Bytes 0 and 8 hold the engine's and the state's versions, 12 the bands and 16 the frames.
    EXPECT_EQ(get_le32(&raw[0]), 1u);
    EXPECT_EQ(get_le32(&raw[8]), 1u);
    EXPECT_EQ(get_le32(&raw[12]), 15u);
    EXPECT_EQ(get_le32(&raw[16]), 11u);
    // The engine is still incomplete here, yet a wrong size gives the argument error, so arguments
    // are checked before readiness.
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
    // The counts are in samples at the analysis rate of 11025 Hz, although the engine takes 44100
    // Hz input. Twelve default frames span 11 * 11264 + 32768 = 156672 samples, or 14210 ms after
    // cutting the fraction, and one frame spans 2972 ms. The largest skipped count would overflow
    // 32 bits if it were multiplied by 1000 there.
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
        put_le32(block, 1);
        put_le32(block, c.skipped);
        const std::vector<uint8_t> state = state_raw_block(
            15,
            std::vector<std::vector<BandPair>>(c.frames, std::vector<BandPair>(15, {4.0f, 2.0f})));
        block.insert(block.end(), state.begin(), state.end());
        // Twelve frames reach the default limit, so that block alone completes the engine, while a
        // single frame does not.
        EXPECT_EQ(engine_feed_raw(engine.get(), block.data(), static_cast<uint32_t>(block.size())),
                  c.frames == 12 ? RESULT_COMPLETE : RESULT_OK);
        std::vector<uint8_t> raw(block.size());
        uint32_t offset = 1, duration = 1;
        EXPECT_EQ(engine_write_raw(engine.get(), raw.data(), static_cast<uint32_t>(raw.size()),
                                   &offset, &duration),
                  RESULT_OK);
        // Writing must give back the very bytes that were read, including the skipped count.
        EXPECT_EQ(raw, block);
        EXPECT_EQ(offset, c.offset_ms) << c.skipped;
        EXPECT_EQ(duration, c.duration_ms) << c.frames;
    }
}

TEST(FingerprintEngine, NoFrameLimitWritesWhateverIsStoredFromTheFirstFrameOn) {
    ConfigPtr config = short_frame_config();
    // A frame count of 0 means no limit, so the engine can write a fingerprint without ever being
    // complete.
    config->frame_count = 0;
    const EnginePtr engine = make_engine(config.get(), 1, 11025);
    // Before the first stored frame there is no fingerprint (an all-zero
    // block would pass for one), while the Raw block holds the 0 frames.
    std::vector<uint8_t> traditional(60, 7);
    uint32_t offset = 99;
    uint32_t duration = 99;
    EXPECT_EQ(engine_write_traditional(engine.get(), traditional.data(), 60, &offset, &duration),
              RESULT_NOT_READY);
    // A refused write must leave the caller's buffer as it was, not merely return a code.
    EXPECT_EQ(traditional, std::vector<uint8_t>(60, 7));
    EXPECT_EQ(offset, 99u);
    EXPECT_EQ(duration, 99u);
    uint32_t size = 0;
    EXPECT_EQ(engine_raw_size(engine.get(), &size), RESULT_OK);
    EXPECT_EQ(size, 20u);
    // Exactly 4096 samples fill one frame and nothing more.
    const std::vector<uint8_t> pcm = mono_pcm(noise_samples(4096, 10));
    EXPECT_EQ(engine_feed_pcm(engine.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
              RESULT_OK);
    const Blocks one = blocks_of(engine.get());
    // With a single frame stored, values appear in the first 30 bytes only and the other 30 stay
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
    // Without this check an offset of 0 would let the round trip pass even if the skipped count
    // were lost.
    EXPECT_GT(written.offset_ms, 400u);

    const EnginePtr reader = make_engine(config.get());
    EXPECT_EQ(engine_feed_raw(reader.get(), written.raw.data(),
                              static_cast<uint32_t>(written.raw.size())),
              RESULT_COMPLETE);
    // The comparison covers both blocks and both figures, so the reader must end up with the same
    // frames and the same skipped count.
    EXPECT_EQ(blocks_of(reader.get()), written);
}

TEST(FingerprintEngine, RefusedRawBlocksChangeNothing) {
    const ConfigPtr config = default_config();
    const std::vector<uint8_t> state = state_raw_block(
        15, std::vector<std::vector<BandPair>>(3, std::vector<BandPair>(15, {9.0f, 3.0f})));
    auto engine_block = [](uint32_t version, uint32_t skipped, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> block;
        put_le32(block, version);
        put_le32(block, skipped);
        block.insert(block.end(), body.begin(), body.end());
        return block;
    };
    // The product 120 * 250539759 plus 12 is 7 * 2^32 + 20, so a length computed in 32 bits would
    // equal the 20 bytes given and the huge frame count would pass.
    std::vector<uint8_t> wrapping;  // 12 + 120 n wraps to 20 for this n
    put_le32(wrapping, 1);
    put_le32(wrapping, 15);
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
    // One engine takes all the refused blocks in turn, so anything that one of them left behind
    // would show. Their skipped count of 500 makes a count stored too early visible.
    const EnginePtr engine = make_engine(config.get());
    for (const auto& c : cases) {
        EXPECT_EQ(
            engine_feed_raw(engine.get(), c.block.data(), static_cast<uint32_t>(c.block.size())),
            RESULT_BAD_ARGUMENT)
            << c.name;
        EXPECT_EQ(engine->skipped_samples, 0u) << c.name;
        EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u) << c.name;
    }
    EXPECT_EQ(engine_feed_raw(engine.get(), nullptr, 100), RESULT_BAD_ARGUMENT);
    // A good block whose records cannot get storage is out of storage, not bad.
    const std::vector<uint8_t> good = engine_block(1, 11025, state);
    // The next allocation is made to fail, which hits the storage for the records of an otherwise
    // valid block.
    mem_test_fail_at(1);
    EXPECT_EQ(engine_feed_raw(engine.get(), good.data(), static_cast<uint32_t>(good.size())),
              RESULT_NO_MEMORY);
    mem_test_reset();
    // The count may be taken over only once the frames are stored, or a failed feed would shift
    // the offset of a later one.
    EXPECT_EQ(engine->skipped_samples, 0u);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 0u);
    // A good block still sets the count afterwards; a later one's count is ignored.
    EXPECT_EQ(engine_feed_raw(engine.get(), good.data(), static_cast<uint32_t>(good.size())),
              RESULT_OK);
    EXPECT_EQ(engine->skipped_samples, 11025u);
    EXPECT_EQ(fingerprint_state_frame_count(engine->state), 3u);
    // A state block without frames is just its header, which makes 8 + 12 = 20 bytes with the
    // engine's part. It is valid, but its count of 7 must not replace the 11025 already set.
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
    // Input at 44100 Hz is four times the analysis rate. Twelve frames need 4096 + 11 * 1024
    // analysed samples, so the 13 steps given here leave some to spare.
    const std::vector<uint8_t> pcm = music_like_pcm(4 * (4096 + 13 * 1024), 2, 44100, 5);
    const EnginePtr reference_engine = make_engine(config.get());
    ASSERT_EQ(
        engine_feed_pcm(reference_engine.get(), pcm.data(), static_cast<uint32_t>(pcm.size())),
        RESULT_COMPLETE);
    const Blocks reference = blocks_of(reference_engine.get());
    walk_allocation_failures([&](uint64_t fail_at) {
        // The engine is held by a plain pointer, so each way out of this function after a
        // successful creation has to destroy it.
        FingerprintEngine* engine = nullptr;
        const ResultCode created = engine_create(2, 44100, 16, config.get(), &engine, nullptr);
        if (created != RESULT_OK) {
            EXPECT_EQ(created, RESULT_NO_MEMORY);
            EXPECT_EQ(engine, nullptr);
            return;
        }
        // The allocation count tells which phase the planned failure falls into. If creation made
        // 5 allocations and feeding 12 more, failures 6 to 17 belong to the feed and must make it
        // report lack of storage.
        const uint64_t after_create = mem_test_counters().allocations;
        const ResultCode fed = feed_in_pieces(engine, pcm, 4, 4096);
        const bool frame_dropped =
            fail_at > after_create && fail_at <= mem_test_counters().allocations;
        EXPECT_EQ(fed, frame_dropped ? RESULT_NO_MEMORY : RESULT_COMPLETE) << fail_at;
        if (frame_dropped) {
            engine_destroy(engine);
            return;
        }
        std::vector<uint8_t> block(60);
        // The same count is taken around the write. The engine is complete by now, so "not ready"
        // can only come from the failed allocation.
        const uint64_t before_write = mem_test_counters().allocations;
        const ResultCode written =
            engine_write_traditional(engine, block.data(), 60, nullptr, nullptr);
        const bool output_failed =
            fail_at > before_write && fail_at <= mem_test_counters().allocations;
        EXPECT_EQ(written, output_failed ? RESULT_NOT_READY : RESULT_OK) << fail_at;
        if (!output_failed) {
            EXPECT_EQ(block, reference.traditional) << fail_at;
        }
        std::vector<uint8_t> raw(reference.raw.size());
        // The Raw block must be written even when the Traditional one has just failed.
        EXPECT_EQ(engine_write_raw(engine, raw.data(), static_cast<uint32_t>(raw.size()), nullptr,
                                   nullptr),
                  RESULT_OK);
        engine_destroy(engine);
    });
}
