// SPDX-License-Identifier: Apache-2.0
// The wide kernel picked for the processor and the portable kernels must give
// the outputs of the plain formula to the bit, for every ratio and branch
// length; these tests run both on the same input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "frontend/resampler.h"
#include "resampler_reference.h"

namespace {

bool processor_has_wide_kernel() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

TEST(ResamplerKernels, WideKernelOnlyWhereTheProcessorHasIt) {
    for (float rate : {44100.0f, 22050.0f, 48000.0f, 8000.0f, 44099.0f}) {
        ResamplerHandle detected(rate);
        ResamplerHandle portable(rate, 11025.0f, resampler_create_portable);
        ASSERT_NE(detected.get(), nullptr) << rate;
        ASSERT_NE(portable.get(), nullptr) << rate;
        EXPECT_EQ(resampler_uses_wide_kernel(detected.get()), processor_has_wide_kernel()) << rate;
        EXPECT_FALSE(resampler_uses_wide_kernel(portable.get())) << rate;
    }
    // Pass-through has no filter; a design over a million coefficients keeps
    // the portable kernels rather than a double copy of its table.
    ResamplerHandle pass(11025.0f);
    EXPECT_FALSE(resampler_uses_wide_kernel(pass.get()));
    ResamplerHandle huge(51116.0f);
    ASSERT_NE(huge.get(), nullptr);
    EXPECT_GT(resampler_tap_count(huge.get()), 1u << 20);
    EXPECT_FALSE(resampler_uses_wide_kernel(huge.get()));
    EXPECT_FALSE(resampler_uses_wide_kernel(nullptr));
}

TEST(ResamplerKernels, BothKernelsMatchTheFormulaBitForBit) {
    // Decimators (L = 1) with fixed and designed tables, up- and
    // down-sampling designs, and branch lengths of every remainder modulo four.
    const float rates[] = {44100.0f, 22050.0f,  48000.0f, 32000.0f, 8000.0f,   33075.0f, 16000.0f,
                           44099.0f, 5512.5f,   96000.0f, 88200.0f, 12000.0f,  24000.0f, 37800.0f,
                           47999.0f, 192000.0f, 6000.0f,  11025.0f, 176400.0f, 66150.0f};
    std::set<uint32_t> remainders;
    std::set<uint32_t> decimations;
    for (float rate : rates) {
        const size_t length = rate == 44099.0f || rate == 47999.0f ? 3000 : 12000;
        const std::vector<float> input = test_signal(length, 21);
        for (const ResamplerKernel& kernel : RESAMPLER_KERNELS) {
            ResamplerHandle r(rate, 11025.0f, kernel.create);
            ASSERT_NE(r.get(), nullptr) << rate;
            remainders.insert(resampler_taps_per_phase(r.get()) % 4);
            if (resampler_up_factor(r.get()) == 1) {
                decimations.insert(resampler_down_factor(r.get()));
            }
            const std::vector<float> out = one_call(r.get(), input);
            const std::vector<float> expected =
                rate == 11025.0f ? input : reference_outputs(r.get(), input);
            ASSERT_EQ(out.size(), expected.size()) << kernel.name << " " << rate;
            ASSERT_GT(out.size(), 0u) << kernel.name << " " << rate;
            for (size_t k = 0; k < out.size(); ++k) {
                ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), std::bit_cast<uint32_t>(expected[k]))
                    << kernel.name << " " << rate << " output " << k;
            }
        }
    }
    EXPECT_EQ(remainders, (std::set<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(decimations, (std::set<uint32_t>{1, 2, 3, 4, 6, 8, 16}));
}

// Odd about every multiple of M, with huge and small values: the decimators'
// symmetric tables, centred on input k*M, then cancel exactly, so each output
// is only the rounding left by its sum and so shows the order of additions.
std::vector<float> odd_about_every_step(size_t count, uint32_t down) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t d = i % (2 * size_t{down});
        const size_t distance = d < down ? d : 2 * down - d;
        const float magnitude = (distance % 2 == 1 ? 1.5e9f : 3.25f) + static_cast<float>(distance);
        const float value = distance % 3 == 0 ? -magnitude : magnitude;
        samples[i] = d == 0 || d == down ? 0.0f : (d < down ? value : -value);
    }
    return samples;
}

TEST(ResamplerKernels, CancellingSumsKeepTheirOrder) {
    for (float rate : {44100.0f, 22050.0f}) {
        ResamplerHandle wide(rate);
        ResamplerHandle portable(rate, 11025.0f, resampler_create_portable);
        const std::vector<float> input =
            odd_about_every_step(8000, resampler_down_factor(portable.get()));
        const std::vector<float> expected = reference_outputs(portable.get(), input);
        const std::vector<float> a = one_call(wide.get(), input);
        const std::vector<float> b = one_call(portable.get(), input);
        ASSERT_EQ(a.size(), expected.size()) << rate;
        ASSERT_EQ(b.size(), expected.size()) << rate;
        size_t left_over = 0;  // outputs that are pure rounding, not zero
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(expected[k]))
                << rate << " output " << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(b[k]), std::bit_cast<uint32_t>(expected[k]))
                << rate << " output " << k;
            left_over += std::fabs(expected[k]) > 0.0f && std::fabs(expected[k]) < 1.0f ? 1 : 0;
        }
        EXPECT_GT(left_over, expected.size() / 2) << rate;
    }
}

TEST(ResamplerKernels, ExtremeSamplesGiveTheSameBits) {
    // Full-scale alternation, tiny and huge magnitudes: cancellation and
    // rounding in the sums show any change of order.
    std::vector<float> input(6000);
    for (size_t i = 0; i < input.size(); ++i) {
        const float sign = (i % 3 == 0) ? -1.0f : 1.0f;
        const float magnitudes[] = {32767.0f, 1e-30f, 3e30f, 1.0f, 0.0f, 65535.5f, 1e-40f};
        input[i] = sign * magnitudes[(i * 7 + i / 5) % 7];
    }
    for (float rate : {44100.0f, 48000.0f, 22050.0f, 8000.0f}) {
        ResamplerHandle wide(rate);
        ResamplerHandle portable(rate, 11025.0f, resampler_create_portable);
        const std::vector<float> a = one_call(wide.get(), input);
        const std::vector<float> b = one_call(portable.get(), input);
        const std::vector<float> expected = reference_outputs(portable.get(), input);
        ASSERT_EQ(a.size(), expected.size()) << rate;
        ASSERT_EQ(b.size(), expected.size()) << rate;
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(expected[k]))
                << rate << " output " << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(b[k]), std::bit_cast<uint32_t>(expected[k]))
                << rate << " output " << k;
        }
    }
}

}  // namespace
