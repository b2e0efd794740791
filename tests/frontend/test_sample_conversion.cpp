// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/sample_conversion.h"

namespace {

struct FrameCase {
    const char* name;
    uint32_t channels;
    uint32_t bits;
    std::vector<uint8_t> bytes;  // one frame
    float expected;
};

// Each frame is placed at an odd address too: host blocks may sit anywhere.
TEST(SampleConversion, OneFrameGivesTheChannelSum) {
    const FrameCase cases[] = {
        {"16 mono 0x8000", 1, 16, {0x00, 0x80}, -32768.0f},
        {"16 mono 0x7FFF", 1, 16, {0xFF, 0x7F}, 32767.0f},
        {"16 mono low byte first", 1, 16, {0x34, 0x12}, 4660.0f},
        {"16 stereo max", 2, 16, {0xFF, 0x7F, 0xFF, 0x7F}, 65534.0f},
        {"16 stereo min", 2, 16, {0x00, 0x80, 0x00, 0x80}, -65536.0f},
        {"16 stereo cancel", 2, 16, {0xE8, 0x03, 0x18, 0xFC}, 0.0f},
        {"16 three channels", 3, 16, {100, 0, 200, 0, 0xCE, 0xFF}, 250.0f},
        {"8 mono 0x80", 1, 8, {0x80}, 0.0f},
        {"8 mono 0x81", 1, 8, {0x81}, 1.0f},
        {"8 mono 0x7F", 1, 8, {0x7F}, -1.0f},
        {"8 mono 0x00", 1, 8, {0x00}, -128.0f},
        {"8 mono 0xFF", 1, 8, {0xFF}, 127.0f},
        {"8 stereo 80 7F", 2, 8, {0x80, 0x7F}, -1.0f},
        {"8 stereo 00 00", 2, 8, {0x00, 0x00}, -256.0f},
        {"8 stereo FF FF", 2, 8, {0xFF, 0xFF}, 254.0f},
        {"8 three channels", 3, 8, {0xFF, 0x00, 0x81}, 0.0f},
    };
    for (const FrameCase& c : cases) {
        for (size_t misalign = 0; misalign < 2; ++misalign) {
            std::vector<uint8_t> block(misalign + c.bytes.size());
            std::memcpy(block.data() + misalign, c.bytes.data(), c.bytes.size());
            float out[MAX_CHUNK_FRAMES] = {};
            const uint32_t frames = convert_chunk(c.channels, c.bits, block.data() + misalign,
                                                  static_cast<uint32_t>(c.bytes.size()), out);
            EXPECT_EQ(frames, 1u) << c.name;
            EXPECT_EQ(out[0], c.expected) << c.name;
        }
    }
}

// Blocks of every length up to a few vectors, at odd and even addresses, of
// every channel layout with its own loop: each frame is the channel sum
// worked out from the bytes one by one.
// Blocks of every length up to a few vectors, at odd and even addresses, of
// every channel layout with its own loop, through convert_chunk (the widest
// loops the processor has) and through the direct forms (SSE2 or portable):
// each frame is the channel sum worked out from the bytes one by one.
TEST(SampleConversion, BlocksOfAnyLengthGiveEachFramesSum) {
    using Direct = void (*)(const uint8_t*, float*, uint32_t);
    struct Layout {
        uint32_t channels;
        uint32_t bits;
        Direct direct;  // null where only convert_chunk serves the layout
    };
    const Layout layouts[] = {
        {1, 16, pcm16_mono_to_float}, {2, 16, pcm16_stereo_to_float}, {3, 16, nullptr},
        {1, 8, pcm8_mono_to_float},   {2, 8, pcm8_stereo_to_float},   {3, 8, nullptr}};
    uint32_t seed = 7;
    std::vector<uint8_t> bytes(1 + 3 * 2 * 80);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    for (const Layout& layout : layouts) {
        const uint32_t width = layout.bits / 8;
        for (uint32_t frames = 1; frames <= 80; ++frames) {
            for (size_t misalign = 0; misalign < 2; ++misalign) {
                const uint8_t* input = bytes.data() + misalign;
                std::vector<float> out(MAX_CHUNK_FRAMES, -1.0f);
                ASSERT_EQ(convert_chunk(layout.channels, layout.bits, input,
                                        frames * layout.channels * width, out.data()),
                          frames);
                std::vector<float> direct(MAX_CHUNK_FRAMES, -1.0f);
                if (layout.direct != nullptr) {
                    layout.direct(input, direct.data(), frames);
                }
                for (uint32_t f = 0; f < frames; ++f) {
                    int32_t sum = 0;
                    for (uint32_t c = 0; c < layout.channels; ++c) {
                        const uint8_t* at = input + (f * layout.channels + c) * width;
                        sum +=
                            width == 2 ? static_cast<int16_t>(at[0] | (at[1] << 8)) : at[0] - 128;
                    }
                    ASSERT_EQ(out[f], static_cast<float>(sum))
                        << layout.channels << "x" << layout.bits << " frames " << frames
                        << " frame " << f << " misalign " << misalign;
                    if (layout.direct != nullptr) {
                        ASSERT_EQ(direct[f], static_cast<float>(sum))
                            << "direct " << layout.channels << "x" << layout.bits << " frames "
                            << frames << " frame " << f << " misalign " << misalign;
                    }
                }
                EXPECT_EQ(out[frames], -1.0f) << "wrote past the frames";
                EXPECT_EQ(direct[frames], -1.0f) << "wrote past the frames";
            }
        }
    }
}

TEST(SampleConversion, ManyChannelsSumExactly) {
    // 512 channels of -32768: the sum -2^24 is still exact in single precision.
    const uint32_t channels = 512;
    std::vector<uint8_t> frame(2 * channels);
    for (uint32_t c = 0; c < channels; ++c) {
        frame[2 * c] = 0x00;
        frame[2 * c + 1] = 0x80;
    }
    float out[MAX_CHUNK_FRAMES];
    ASSERT_EQ(convert_chunk(channels, 16, frame.data(), static_cast<uint32_t>(frame.size()), out),
              1u);
    EXPECT_EQ(out[0], -16777216.0f);

    // Mixed signs in 8-bit: 255 channels of +127 and one of -128.
    std::vector<uint8_t> frame8(256, 0xFF);
    frame8[255] = 0x00;
    ASSERT_EQ(convert_chunk(256, 8, frame8.data(), 256, out), 1u);
    EXPECT_EQ(out[0], 255.0f * 127.0f - 128.0f);
}

TEST(SampleConversion, FrameCountsFollowTheInputLength) {
    struct CountCase {
        uint32_t channels, bits, bytes, frames;
    };
    const CountCase cases[] = {
        {2, 16, 7, 1},  // a trailing partial frame is left
        {2, 16, 3, 0},        {1, 16, 1, 0},
        {1, 16, 20000, 4096},  // bounded to one chunk
        {1, 8, 4096, 4096},   {1, 8, 4097, 4096},
        {3, 8, 10, 3},        {5, 16, 29, 2},
        {1, 24, 300, 0},  // only 8 and 16 bits are converted
        {1, 32, 300, 0},      {1, 0, 300, 0},
        {0, 16, 300, 0},                                          // no channels
        {0, 8, 300, 0},       {0x80000000u, 16, 0xFFFFFFFFu, 0},  // the frame size needs 64 bits
    };
    std::vector<uint8_t> input(20000, 0x80);
    std::vector<float> out(MAX_CHUNK_FRAMES, -7.0f);
    for (const CountCase& c : cases) {
        // Only what a frame count covers is ever read, so a short buffer serves
        // for the huge byte counts that convert nothing.
        EXPECT_EQ(convert_chunk(c.channels, c.bits, input.data(), c.bytes, out.data()), c.frames)
            << c.channels << " channels, " << c.bits << " bits, " << c.bytes << " bytes";
    }
}

TEST(SampleConversion, CallerWalksALongBlockInChunks) {
    // 10,000 frames of 16-bit mono: chunks of 4096, 4096 and 1808 frames, in order.
    const uint32_t total = 10000;
    std::vector<uint8_t> block(2 * total);
    for (uint32_t f = 0; f < total; ++f) {
        const auto value =
            static_cast<uint16_t>(static_cast<int16_t>(f % 2 == 0 ? f : -int32_t(f) / 3));
        block[2 * f] = static_cast<uint8_t>(value & 0xFF);
        block[2 * f + 1] = static_cast<uint8_t>(value >> 8);
    }
    std::vector<uint32_t> chunk_frames;
    std::vector<float> all;
    uint32_t offset = 0;
    float out[MAX_CHUNK_FRAMES];
    while (offset < block.size()) {
        const uint32_t frames = convert_chunk(1, 16, block.data() + offset,
                                              static_cast<uint32_t>(block.size()) - offset, out);
        ASSERT_GT(frames, 0u);
        chunk_frames.push_back(frames);
        all.insert(all.end(), out, out + frames);
        offset += frames * 2;
    }
    EXPECT_EQ(chunk_frames, (std::vector<uint32_t>{4096, 4096, 1808}));
    ASSERT_EQ(all.size(), total);
    for (uint32_t f = 0; f < total; ++f) {
        const float expected =
            static_cast<float>(static_cast<int16_t>(f % 2 == 0 ? f : -int32_t(f) / 3));
        ASSERT_EQ(all[f], expected) << f;
    }
}

TEST(SampleConversion, DirectFormsWriteExactlyTheFrameCount) {
    const uint8_t bytes[12] = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00,
                               0x04, 0x00, 0x05, 0x00, 0x06, 0x00};
    float out[8];
    auto fill = [&] {
        for (float& v : out)
            v = -99.0f;
    };
    fill();
    pcm16_mono_to_float(bytes, out, 3);
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_EQ(out[3], -99.0f);
    fill();
    pcm16_stereo_to_float(bytes, out, 2);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 7.0f);
    EXPECT_EQ(out[2], -99.0f);
    fill();
    pcm16_multi_to_float(3, bytes, out, 2);
    EXPECT_EQ(out[0], 6.0f);
    EXPECT_EQ(out[1], 15.0f);
    EXPECT_EQ(out[2], -99.0f);
    fill();
    pcm8_mono_to_float(bytes, out, 0);
    EXPECT_EQ(out[0], -99.0f);
    pcm8_stereo_to_float(bytes, out, 1);
    EXPECT_EQ(out[0], -255.0f);
    EXPECT_EQ(out[1], -99.0f);
    fill();
    pcm8_multi_to_float(4, bytes, out, 1);
    EXPECT_EQ(out[0], 1.0f + 2.0f - 4 * 128.0f);
    EXPECT_EQ(out[1], -99.0f);
}

}  // namespace
