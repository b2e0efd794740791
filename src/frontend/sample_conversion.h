// SPDX-License-Identifier: Apache-2.0
// Conversion of interleaved little-endian integer PCM into one mono float per
// sample frame. The channel values of a frame are added, never averaged or
// normalised: the floats keep the integer scale of the input, which is the
// scale the silence thresholds are measured on.
//
// Samples are assembled from their bytes, so the input may sit at any address.
#pragma once

#include <cstdint>

// The largest number of frames one convert_chunk call converts; the caller's
// output buffer holds this many floats.
inline constexpr uint32_t MAX_CHUNK_FRAMES = 4096;

// 16-bit signed samples, low byte first. Each writes exactly frame_count floats.
void pcm16_mono_to_float(const uint8_t* input, float* output, uint32_t frame_count);
void pcm16_stereo_to_float(const uint8_t* input, float* output, uint32_t frame_count);
void pcm16_multi_to_float(uint32_t channels, const uint8_t* input, float* output,
                          uint32_t frame_count);

// 8-bit offset-binary samples: byte b is the channel value b - 128.
void pcm8_mono_to_float(const uint8_t* input, float* output, uint32_t frame_count);
void pcm8_stereo_to_float(const uint8_t* input, float* output, uint32_t frame_count);
void pcm8_multi_to_float(uint32_t channels, const uint8_t* input, float* output,
                         uint32_t frame_count);

// Converts the whole frames at the start of `input` (at most MAX_CHUNK_FRAMES)
// into `output` and returns how many it converted. Bytes of a trailing partial
// frame are never read; the caller advances by frames * frame size and calls
// again for the rest. Returns 0 for bits other than 8 and 16, for 0 channels,
// and for a null buffer.
uint32_t convert_chunk(uint32_t channels, uint32_t bits_per_sample, const uint8_t* input,
                       uint32_t input_bytes, float* output);
