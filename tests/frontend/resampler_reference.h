// SPDX-License-Identifier: Apache-2.0
// Test helpers for the sample-rate converter: a direct evaluation of the
// output formula (no streaming, no history), test signals, and a one-call run.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "frontend/resampler.h"

// The ways of creating a converter: with the kernels picked for this
// processor, with AVX2 ones at most, and with the portable kernels only. All
// must give the same bits.
using ResamplerCreate = Resampler* (*)(float input_rate, float output_rate);
struct ResamplerKernel {
    const char* name;
    ResamplerCreate create;
};
inline const ResamplerKernel RESAMPLER_KERNELS[] = {
    {"detected", resampler_create},
    {"AVX2 at most", resampler_create_avx2},
    {"portable", resampler_create_portable},
};

// Owns a converter for the length of a test.
struct ResamplerHandle {
    Resampler* resampler;
    explicit ResamplerHandle(float input_rate, float output_rate = 11025.0f,
                             ResamplerCreate create = resampler_create)
        : resampler(create(input_rate, output_rate)) {}
    ~ResamplerHandle() { resampler_destroy(resampler); }
    ResamplerHandle(const ResamplerHandle&) = delete;
    ResamplerHandle& operator=(const ResamplerHandle&) = delete;
    Resampler* get() const { return resampler; }
};

// y_k = single(sum_j h[phi_k + j*L] * z[n_k - j]) with z the pre-fill zeros
// followed by `input`, for every k whose window lies within z.
inline std::vector<float> reference_outputs(const Resampler* resampler,
                                            const std::vector<float>& input) {
    const uint64_t up = resampler_up_factor(resampler);
    const uint64_t down = resampler_down_factor(resampler);
    const uint64_t n = resampler_taps_per_phase(resampler);
    const float* h = resampler_coefficients(resampler);
    std::vector<float> z(resampler_prefill(resampler), 0.0f);
    z.insert(z.end(), input.begin(), input.end());
    std::vector<float> out;
    for (uint64_t k = 0;; ++k) {
        const uint64_t phase = ((k + 1) * down) % up;
        const uint64_t newest = n - 1 + (k * down) / up;
        if (newest >= z.size()) {
            break;
        }
        double sum = 0.0;
        for (uint64_t j = 0; j < n; ++j) {
            sum += static_cast<double>(h[phase + j * up]) * static_cast<double>(z[newest - j]);
        }
        out.push_back(static_cast<float>(sum));
    }
    return out;
}

// Audio-like input on the 16-bit scale: two tones and noise.
inline std::vector<float> test_signal(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-3000.0f, 3000.0f);
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        samples[i] = static_cast<float>(
                         std::floor(12000.0 * std::sin(t * 0.031) + 7000.0 * std::sin(t * 0.47))) +
                     noise(random);
    }
    return samples;
}

// Room for the outputs of `input_count` samples at any tested ratio (at most 2).
inline size_t output_room(size_t input_count) {
    return 2 * input_count + 16;
}

// Everything in one call with room for every output.
inline std::vector<float> one_call(Resampler* resampler, const std::vector<float>& input) {
    std::vector<float> out(output_room(input.size()));
    uint32_t consumed = 0;
    uint32_t produced = 0;
    resampler_process(resampler, input.data(), static_cast<uint32_t>(input.size()), out.data(),
                      static_cast<uint32_t>(out.size()), &consumed, &produced);
    EXPECT_EQ(consumed, input.size());
    out.resize(produced);
    return out;
}
