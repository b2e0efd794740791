// SPDX-License-Identifier: Apache-2.0
// Synthetic music for the matching tests: every half second a new random
// chord (three notes with their harmonics and a random brightness), drawn
// from the seed and the segment number alone. The signal is a function of
// time, so a later start, another rate or another gain give a shifted,
// resampled or re-gained copy of the same music, and another seed other music.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../host/audio_fixture.h"

namespace brivelstone::test {

inline Signal melody_signal(double seconds, uint32_t rate, uint32_t seed, double start = 0,
                            double gain = 1.0) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kSegment = 0.5;
    Signal signal{1, rate, {}};
    const auto frames = static_cast<size_t>(seconds * rate);
    signal.samples.assign(frames, 0.0);
    struct Chord {
        double frequency[3];
        double brightness;
    };
    std::vector<Chord> chords;
    for (size_t i = 0; i < frames; ++i) {
        const double t = start + static_cast<double>(i) / rate;
        const auto segment = static_cast<size_t>(t / kSegment);
        while (chords.size() <= segment) {
            std::mt19937 random(seed * 7919u + static_cast<uint32_t>(chords.size()));
            std::uniform_int_distribution<int> note(0, 36);
            std::uniform_real_distribution<double> bright(0.3, 1.0);
            Chord chord{};
            for (double& f : chord.frequency)
                f = 110.0 * std::pow(2.0, note(random) / 12.0);
            chord.brightness = bright(random);
            chords.push_back(chord);
        }
        const Chord& chord = chords[segment];
        const double local = t - segment * kSegment;
        const double envelope = std::exp(-3.0 * local) * (1.0 - std::exp(-200.0 * local));
        double value = 0;
        for (const double f : chord.frequency) {
            double amplitude = 1.0;
            for (int h = 1; h <= 6; ++h, amplitude *= chord.brightness)
                value += amplitude * std::sin(2 * kPi * f * h * t);
        }
        signal.samples[i] = gain * 0.12 * envelope * value;
    }
    return signal;
}

// As 16-bit PCM, the way the matching library takes audio.
inline std::vector<int16_t> to_pcm16(const Signal& signal) {
    std::vector<int16_t> pcm(signal.samples.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double scaled = std::round(signal.samples[i] * 32768.0);
        pcm[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, scaled)));
    }
    return pcm;
}

}  // namespace brivelstone::test
