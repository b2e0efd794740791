// SPDX-License-Identifier: Apache-2.0
// A synthetic music-like test signal, shared by the engine tests and the
// engine benchmark.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Interleaved 16-bit little-endian PCM that sounds roughly like music: a few
// notes with harmonics that change every quarter second, a slow tremolo and
// a little noise, so that every band has energy and varies over the frames.
inline std::vector<uint8_t> music_like_pcm(uint32_t frames, uint32_t channels, uint32_t rate,
                                           uint32_t seed = 1, uint32_t leading_silence = 0) {
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * channels * 2);
    uint32_t noise = seed * 2654435761u + 1;
    const double notes[] = {110.0, 146.8, 196.0, 261.6, 329.6, 440.0, 587.3, 784.0};
    for (uint32_t f = 0; f < frames; ++f) {
        double value = 0.0;
        if (f >= leading_silence) {
            const double t = static_cast<double>(f) / rate;
            const uint32_t step = static_cast<uint32_t>(t * 4.0);
            const double base = notes[(step * 3 + seed) % 8];
            for (int h = 1; h <= 4; ++h) {
                value += std::sin(2 * 3.141592653589793 * base * h * t) * (2400.0 / h);
            }
            value *= 0.75 + 0.25 * std::sin(2 * 3.141592653589793 * 0.7 * t);
            noise = noise * 1664525u + 1013904223u;
            value += static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 64.0;
        }
        for (uint32_t c = 0; c < channels; ++c) {
            const double scaled = value * (c == 0 ? 1.0 : 0.8);
            const int32_t sample = static_cast<int32_t>(scaled);
            const uint16_t bits = static_cast<uint16_t>(sample);
            const size_t at = (static_cast<size_t>(f) * channels + c) * 2;
            pcm[at] = static_cast<uint8_t>(bits & 0xFF);
            pcm[at + 1] = static_cast<uint8_t>(bits >> 8);
        }
    }
    return pcm;
}
