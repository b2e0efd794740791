// SPDX-License-Identifier: Apache-2.0
// The wide kernel picked for the processor and the portable kernels must give
// the outputs of the plain formula to the bit, for every ratio and branch
// length; these tests run both on the same input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "frontend/resampler.h"
#include "resampler_reference.h"
#include "support/portable_kernels.h"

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
    // A thread that forbids the wide kernels gets portable converters from
    // every creation, as the 32-bit builds do, until it allows them again.
    ASSERT_TRUE(kernel_test_hooks_available());
    {
        const KernelChoiceScope kernels(true);
        for (float rate : {44100.0f, 48000.0f, 600.0f}) {
            ResamplerHandle forced(rate);
            ASSERT_NE(forced.get(), nullptr) << rate;
            EXPECT_FALSE(resampler_uses_wide_kernel(forced.get())) << rate;
            EXPECT_FALSE(resampler_uses_branch_plane_kernel(forced.get())) << rate;
        }
    }
    ResamplerHandle again(48000.0f);
    EXPECT_EQ(resampler_uses_wide_kernel(again.get()), processor_has_wide_kernel());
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

// Designed filters (L != 1) whose M is small enough for the branch-plane kernel.
const float BRANCH_PLANE_RATES[] = {48000.0f, 8000.0f,  16000.0f, 12000.0f, 24000.0f,
                                    6000.0f,  32000.0f, 96000.0f, 37800.0f, 22000.0f};

TEST(ResamplerKernels, BranchPlaneKernelOnlyForDesignedFiltersWithWideKernels) {
    for (float rate : BRANCH_PLANE_RATES) {
        ResamplerHandle detected(rate);
        ResamplerHandle avx2(rate, 11025.0f, resampler_create_avx2);
        ResamplerHandle portable(rate, 11025.0f, resampler_create_portable);
        EXPECT_NE(resampler_up_factor(detected.get()), 1u) << rate;
        EXPECT_EQ(resampler_uses_branch_plane_kernel(detected.get()), processor_has_wide_kernel())
            << rate;
        EXPECT_EQ(resampler_uses_branch_plane_kernel(avx2.get()), processor_has_wide_kernel())
            << rate;
        EXPECT_FALSE(resampler_uses_branch_plane_kernel(portable.get())) << rate;
    }
    // Decimators keep the plane kernel; an M of 2560 or 44099 gives too few
    // outputs per branch in a call of 4096 samples.
    for (float rate : {44100.0f, 22050.0f, 192000.0f, 44099.0f}) {
        ResamplerHandle detected(rate);
        EXPECT_FALSE(resampler_uses_branch_plane_kernel(detected.get())) << rate;
    }
    EXPECT_FALSE(resampler_uses_branch_plane_kernel(nullptr));
}

// The designed filter is symmetric, so with L odd one branch reads the same
// backwards: h[p + j*L] == h[p + (span - j)*L] for every tap j (zero outside
// the branch). Returns p and span; false when there is none.
bool palindromic_branch(const Resampler* r, uint64_t* phase, uint64_t* span) {
    const uint64_t up = resampler_up_factor(r);
    const auto n = static_cast<int64_t>(resampler_taps_per_phase(r));
    const float* h = resampler_coefficients(r);
    for (uint64_t p = 0; p < up; ++p) {
        const auto tap = [&](int64_t j) {
            return j < 0 || j >= n ? 0u
                                   : std::bit_cast<uint32_t>(h[p + static_cast<uint64_t>(j) * up]);
        };
        for (int64_t s = 0; s <= 2 * (n - 1); ++s) {
            bool same = true;
            for (int64_t j = 0; j < n && same; ++j) {
                same = tap(j) == tap(s - j);
            }
            if (same) {
                *phase = p;
                *span = static_cast<uint64_t>(s);
                return true;
            }
        }
    }
    return false;
}

// Input odd about the window centre of every output on the palindromic
// branch, with huge and small magnitudes: those outputs' products cancel in
// pairs, so each is only the rounding left by its sum, and shows the order of
// additions. `order_outputs` gets how many of them are such pure roundings.
std::vector<float> cancelling_on_one_branch(const Resampler* r, size_t count,
                                            size_t* order_outputs) {
    uint64_t branch = 0;
    uint64_t span = 0;
    EXPECT_TRUE(palindromic_branch(r, &branch, &span));
    const uint64_t up = resampler_up_factor(r);
    const uint64_t down = resampler_down_factor(r);
    const uint64_t n = resampler_taps_per_phase(r);
    const uint64_t prefill = resampler_prefill(r);
    // The first output k on that branch, and its window centre (doubled, so
    // that half-sample centres are whole) in the pre-fill ++ input sequence.
    uint64_t k = 0;
    while (((k + 1) * down) % up != branch) {
        ++k;
    }
    const uint64_t centre2 = 2 * (n - 1 + k * down / up) - span + 4 * down * (prefill + 1);
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        // Doubled distance from the centre, modulo the period 2M.
        const uint64_t u = (2 * (prefill + i) + 4 * down * (prefill + 1) - centre2) % (4 * down);
        const uint64_t d = u < 2 * down ? u : 4 * down - u;
        // A magnitude over 50 binades and a sign, scrambled from the distance
        // (in samples, rounded down), so that every tap's place in the sum
        // shows in its rounding.
        const uint64_t scrambled = (d / 2 + 1) * 0x9E3779B97F4A7C15ull >> 40;
        const float magnitude = std::ldexp(1.0f + static_cast<float>(scrambled % 1024) / 1024.0f,
                                           static_cast<int>(scrambled / 1024 % 50) - 20);
        const float value = scrambled / 65536 % 2 == 0 ? -magnitude : magnitude;
        samples[i] = d == 0 || d == 2 * down ? 0.0f : (u < 2 * down ? value : -value);
    }
    const std::vector<float> expected = reference_outputs(r, samples);
    *order_outputs = 0;
    for (size_t out = k; out < expected.size(); out += up) {
        *order_outputs += std::fabs(expected[out]) > 0.0f && std::fabs(expected[out]) < 1.0f;
    }
    return samples;
}

// Feeds `input` in calls of the sizes in `calls` with the output room in
// `capacities`, each used in turn, re-offering what a call did not take,
// until `expected` outputs have come; checks them bit for bit.
void expect_formula_in_calls(Resampler* r, const std::vector<float>& input,
                             const std::vector<float>& expected, const std::vector<uint32_t>& calls,
                             const std::vector<uint32_t>& capacities, float rate) {
    std::vector<float> out;
    std::vector<float> room(*std::max_element(capacities.begin(), capacities.end()));
    size_t offset = 0;
    for (size_t step = 0; out.size() < expected.size(); ++step) {
        ASSERT_LT(step, 100000 + 2 * expected.size()) << rate;
        const auto offered = static_cast<uint32_t>(
            std::min<size_t>(calls[step % calls.size()], input.size() - offset));
        uint32_t consumed = 0;
        uint32_t produced = 0;
        resampler_process(r, input.data() + offset, offered, room.data(),
                          capacities[step % capacities.size()], &consumed, &produced);
        out.insert(out.end(), room.begin(), room.begin() + produced);
        offset += consumed;
    }
    ASSERT_EQ(out.size(), expected.size()) << rate;
    for (size_t k = 0; k < out.size(); ++k) {
        ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), std::bit_cast<uint32_t>(expected[k]))
            << rate << " output " << k;
    }
}

TEST(ResamplerKernels, DesignedFiltersMatchTheFormulaInOddCalls) {
    // Calls below, at and above one output per branch, across M and across
    // the engine's 4096-sample chunks; capacities that cut a block short.
    const std::vector<uint32_t> calls = {4096, 1, 3, 641, 97, 4095, 1283, 7, 5000, 4096, 2};
    const std::vector<uint32_t> capacities = {3000, 5, 1, 146, 148, 1000, 13, 3000, 441, 7, 3000};
    for (const ResamplerKernel& kernel : RESAMPLER_KERNELS) {
        for (float rate : BRANCH_PLANE_RATES) {
            SCOPED_TRACE(kernel.name);
            ResamplerHandle r(rate, 11025.0f, kernel.create);
            size_t order_outputs = 0;
            const std::vector<float> cancelling =
                cancelling_on_one_branch(r.get(), 30000, &order_outputs);
            EXPECT_GE(order_outputs, 8u) << rate;
            for (const std::vector<float>& input : {cancelling, test_signal(30000, 5)}) {
                resampler_reset(r.get());
                const std::vector<float> expected = reference_outputs(r.get(), input);
                expect_formula_in_calls(r.get(), input, expected, calls, capacities, rate);
            }
        }
    }
}

TEST(ResamplerKernels, StrongUpsamplingMatchesTheFormulaOnEveryKernel) {
    // Tiny input rates: up to L/M outputs share one window, so once the
    // history holds a whole window, a call's outputs may need no input at
    // all. Calls without input and rooms of a wide block and more reach
    // that with every kernel, the portable ones as well.
    const float input_rates[] = {1.0f, 7.0f, 500.0f, 600.0f};
    const float output_rates[] = {11025.0f, 8000.0f, 44100.0f, 100000.0f};
    const std::vector<uint32_t> calls = {5, 0, 1, 0, 3, 2, 17, 0, 1, 64};
    const std::vector<uint32_t> capacities = {40, 3000, 16, 17, 1, 3000, 5000, 64, 15, 33};
    for (float output_rate : output_rates) {
        for (float input_rate : input_rates) {
            SCOPED_TRACE(output_rate);
            ResamplerHandle reference(input_rate, output_rate, resampler_create_portable);
            ASSERT_NE(reference.get(), nullptr) << input_rate;
            ASSERT_GT(resampler_up_factor(reference.get()), resampler_down_factor(reference.get()))
                << input_rate;
            // A few windows' worth, and at least some 4000 outputs.
            const std::vector<float> input =
                test_signal(resampler_taps_per_phase(reference.get()) + 8 +
                                4000 * resampler_down_factor(reference.get()) /
                                    resampler_up_factor(reference.get()),
                            3);
            const std::vector<float> expected = reference_outputs(reference.get(), input);
            ASSERT_GT(expected.size(), 1000u) << input_rate;
            for (const ResamplerKernel& kernel : RESAMPLER_KERNELS) {
                SCOPED_TRACE(kernel.name);
                ResamplerHandle r(input_rate, output_rate, kernel.create);
                ASSERT_NE(r.get(), nullptr) << input_rate;
                expect_formula_in_calls(r.get(), input, expected, calls, capacities, input_rate);
                // And all in one call, with room for every output.
                resampler_reset(r.get());
                std::vector<float> whole(expected.size());
                uint32_t consumed = 0;
                uint32_t produced = 0;
                resampler_process(r.get(), input.data(), static_cast<uint32_t>(input.size()),
                                  whole.data(), static_cast<uint32_t>(whole.size()), &consumed,
                                  &produced);
                EXPECT_EQ(consumed, input.size()) << input_rate;
                ASSERT_EQ(produced, expected.size()) << input_rate;
                for (size_t k = 0; k < whole.size(); ++k) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(whole[k]),
                              std::bit_cast<uint32_t>(expected[k]))
                        << input_rate << " output " << k;
                }
            }
        }
    }
}

}  // namespace
