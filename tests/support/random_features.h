// SPDX-License-Identifier: Apache-2.0
// Features of random unit vectors over the default bands, one per frame:
// distinct seeds share no runs, as different recordings would, so stores and
// indexes can be tested and measured without audio.
#pragma once

#include <brivelstone/match/features.h>

#include <cmath>
#include <cstdint>
#include <random>

inline brivelstone::match::Features random_features(uint32_t seed, uint32_t frames) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    brivelstone::match::Features features;
    features.band_count = brivelstone::match::kDefaultBandCount;
    features.frame_count = frames;
    features.values.resize(size_t{frames} * features.band_count);
    for (uint32_t f = 0; f < frames; ++f) {
        float* row = features.values.data() + size_t{f} * features.band_count;
        float norm = 0;
        for (uint32_t b = 0; b < features.band_count; ++b) {
            row[b] = normal(random);
            norm += row[b] * row[b];
        }
        for (uint32_t b = 0; b < features.band_count; ++b)
            row[b] /= std::sqrt(norm);
    }
    return features;
}
