// SPDX-License-Identifier: Apache-2.0
// Helpers of the whole-engine tests: engines that release themselves, PCM
// made from sample values, feeding in pieces, and the blocks an engine writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine_output.h"
#include "engine/fingerprint_engine.h"
#include "engine_test_support.h"

// Creates engines, feeds them synthetic PCM and collects the blocks they write, so that tests can
// compare whole runs. The owning pointer destroys its engine through this deleter, also when a
// failed assertion leaves the test early. Samples become bytes first, then go in at once or in
// pieces, and the two output blocks are read back together. Reading them back expects a
// fingerprint to be ready, so the engine must be complete or, without a frame limit, hold at least
// one frame.
struct EngineDeleter {
    void operator()(FingerprintEngine* engine) const { engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<FingerprintEngine, EngineDeleter>;

inline EnginePtr make_engine(const SigConfig* config, uint32_t channels = 2, uint32_t rate = 44100,
                             uint32_t bits = 16) {
    FingerprintEngine* engine = nullptr;
    const char* reason = nullptr;
    // EXPECT records a failure but does not stop the test, so the caller can be handed an empty
    // pointer.
    EXPECT_EQ(engine_create(channels, rate, bits, config, &engine, &reason), RESULT_OK)
        << (reason != nullptr ? reason : "");
    return EnginePtr(engine);
}

// Mono 16-bit PCM from float sample values.
inline std::vector<uint8_t> mono_pcm(const std::vector<float>& samples) {
    std::vector<uint8_t> pcm;
    for (float s : samples) {
        // The fraction is cut off and the sign kept in two's complement: -2.7 becomes -2, then
        // 0xFFFE, stored as FE FF. Samples must lie within the 16-bit range, as the conversion
        // from float is undefined beyond it.
        const uint16_t bits = static_cast<uint16_t>(static_cast<int16_t>(s));
        pcm.push_back(static_cast<uint8_t>(bits & 0xFF));
        pcm.push_back(static_cast<uint8_t>(bits >> 8));
    }
    return pcm;
}

inline std::vector<float> noise_samples(uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    // Whole numbers within 8000 either way pass through the 16-bit conversion unchanged.
    std::uniform_int_distribution<int> value(-8000, 8000);
    std::vector<float> out(count);
    for (float& s : out)
        s = static_cast<float>(value(random));
    return out;
}

inline ResultCode feed(FingerprintEngine* engine, const std::vector<uint8_t>& pcm, size_t from,
                       size_t count) {
    return engine_feed_pcm(engine, pcm.data() + from, static_cast<uint32_t>(count));
}

// Feeds `pcm` in pieces of `frames_per_feed` sample frames (0: random sizes
// from the seed) until it is used up or a feed reports completion.
inline ResultCode feed_in_pieces(FingerprintEngine* engine, const std::vector<uint8_t>& pcm,
                                 uint32_t frame_bytes, uint32_t frames_per_feed,
                                 uint32_t seed = 0) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<uint32_t> size(1, 9000);
    size_t at = 0;
    ResultCode result = RESULT_OK;
    while (at < pcm.size()) {
        const size_t frames = frames_per_feed != 0 ? frames_per_feed : size(random);
        // The last piece shrinks to what is left. With 4-byte frames and 4096 frames per feed, the
        // others are 16384 bytes.
        const size_t bytes = std::min(frames * frame_bytes, pcm.size() - at);
        result = feed(engine, pcm, at, bytes);
        EXPECT_NE(result, RESULT_BAD_ARGUMENT);
        // Completion and lack of storage both end the loop and go back to the caller, leaving the
        // remaining PCM unfed.
        if (result != RESULT_OK)
            break;
        at += bytes;
    }
    return result;
}

struct Blocks {
    std::vector<uint8_t> traditional;
    std::vector<uint8_t> raw;
    uint32_t offset_ms = 0;
    uint32_t duration_ms = 0;
    bool operator==(const Blocks&) const = default;
};

inline Blocks blocks_of(FingerprintEngine* engine) {
    Blocks out;
    uint32_t size = 0;
    EXPECT_EQ(engine_traditional_size(engine, &size), RESULT_OK);
    out.traditional.resize(size);
    EXPECT_EQ(engine_write_traditional(engine, out.traditional.data(), size, &out.offset_ms,
                                       &out.duration_ms),
              RESULT_OK);
    EXPECT_EQ(engine_raw_size(engine, &size), RESULT_OK);
    out.raw.resize(size);
    uint32_t offset = 0, duration = 0;
    EXPECT_EQ(engine_write_raw(engine, out.raw.data(), size, &offset, &duration), RESULT_OK);
    // Both writers must report the same offset and duration, so one pair of figures is enough in
    // the result.
    EXPECT_EQ(offset, out.offset_ms);
    EXPECT_EQ(duration, out.duration_ms);
    return out;
}

// Short frames (4096 samples, a new one every 1024) keep whole-engine runs quick.
inline ConfigPtr short_frame_config() {
    ConfigPtr config = default_config();
    config->log2_frame_samples = 12;
    config->frame_sample_offset = 1024;
    // With skipping off, frames count from the first sample: 4096 samples give one frame and each
    // further 1024 another.
    config->skip_initial_silence = 0;
    return config;
}
