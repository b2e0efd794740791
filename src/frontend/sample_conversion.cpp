// SPDX-License-Identifier: Apache-2.0
#include "frontend/sample_conversion.h"

#include <cstddef>

namespace {

// A signed 16-bit sample from its two bytes, low byte first.
inline int32_t pcm16_at(const uint8_t* bytes) {
    const uint32_t word = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
    return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(word)));
}

// The channel value of an offset-binary byte: 128 is the zero level.
inline int32_t pcm8_at(const uint8_t* bytes) {
    return static_cast<int32_t>(bytes[0]) - 128;
}

// The channel sum of each frame of `channels` samples of `Width` bytes,
// accumulated in double and rounded once: the exact sum for any channel
// count whose total stays within 2^24.
template <size_t Width, int32_t (*SampleAt)(const uint8_t*)>
void multi_channel_to_float(uint32_t channels, const uint8_t* input, float* output,
                            uint32_t frame_count) {
    const size_t frame_bytes = Width * channels;
    for (uint32_t f = 0; f < frame_count; ++f) {
        const uint8_t* frame = input + frame_bytes * f;
        double sum = 0.0;
        for (uint32_t c = 0; c < channels; ++c) {
            sum += static_cast<double>(SampleAt(frame + Width * c));
        }
        output[f] = static_cast<float>(sum);
    }
}

}  // namespace

void pcm16_mono_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    for (uint32_t f = 0; f < frame_count; ++f) {
        output[f] = static_cast<float>(pcm16_at(input + size_t{2} * f));
    }
}

void pcm16_stereo_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    for (uint32_t f = 0; f < frame_count; ++f) {
        const uint8_t* frame = input + size_t{4} * f;
        // Two 16-bit values sum exactly in single precision.
        output[f] = static_cast<float>(pcm16_at(frame)) + static_cast<float>(pcm16_at(frame + 2));
    }
}

void pcm16_multi_to_float(uint32_t channels, const uint8_t* input, float* output,
                          uint32_t frame_count) {
    multi_channel_to_float<2, pcm16_at>(channels, input, output, frame_count);
}

void pcm8_mono_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    for (uint32_t f = 0; f < frame_count; ++f) {
        output[f] = static_cast<float>(pcm8_at(input + f));
    }
}

void pcm8_stereo_to_float(const uint8_t* input, float* output, uint32_t frame_count) {
    for (uint32_t f = 0; f < frame_count; ++f) {
        const uint8_t* frame = input + size_t{2} * f;
        output[f] = static_cast<float>(pcm8_at(frame)) + static_cast<float>(pcm8_at(frame + 1));
    }
}

void pcm8_multi_to_float(uint32_t channels, const uint8_t* input, float* output,
                         uint32_t frame_count) {
    multi_channel_to_float<1, pcm8_at>(channels, input, output, frame_count);
}

uint32_t convert_chunk(uint32_t channels, uint32_t bits_per_sample, const uint8_t* input,
                       uint32_t input_bytes, float* output) {
    if (channels == 0 || input == nullptr || output == nullptr) {
        return 0;
    }
    if (bits_per_sample != 16 && bits_per_sample != 8) {
        return 0;
    }
    // In 64 bits: channels * 2 can exceed 32 bits.
    const uint64_t frame_bytes = uint64_t{channels} * (bits_per_sample / 8u);
    uint64_t frames = input_bytes / frame_bytes;
    if (frames > MAX_CHUNK_FRAMES) {
        frames = MAX_CHUNK_FRAMES;
    }
    const auto count = static_cast<uint32_t>(frames);
    if (bits_per_sample == 16) {
        if (channels == 1) {
            pcm16_mono_to_float(input, output, count);
        } else if (channels == 2) {
            pcm16_stereo_to_float(input, output, count);
        } else {
            pcm16_multi_to_float(channels, input, output, count);
        }
    } else {
        if (channels == 1) {
            pcm8_mono_to_float(input, output, count);
        } else if (channels == 2) {
            pcm8_stereo_to_float(input, output, count);
        } else {
            pcm8_multi_to_float(channels, input, output, count);
        }
    }
    return count;
}
