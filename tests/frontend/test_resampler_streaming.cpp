// SPDX-License-Identifier: Apache-2.0
// The converter's output must not depend on how the input is split into calls
// nor on the output room offered, when unconsumed input is offered again.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "frontend/resampler.h"
#include "resampler_reference.h"

namespace {

// Runs one test signal through the resampler in many small calls and compares the joined outputs,
// bit for bit, with those computed for the whole signal. The fixed and the random test both keep
// an offset that moves on by `consumed`, append the `produced` samples from a scratch buffer, and
// hand the result to expect_same_bits. Each split run gets its own handle, because a handle
// carries filter state from one call to the next.
const float STREAM_RATES[] = {44100.0f, 22050.0f, 48000.0f, 8000.0f, 33075.0f};
// Around the wide kernel's eight outputs too (8 outputs of 44100 Hz are 32 samples).
const uint32_t SPLIT_SIZES[] = {1, 2, 3, 5, 7, 17, 31, 32, 33, 511, 997, 4096};
// At the largest split, 4096, this gives four full calls and a last one of 3616 samples, so even
// that size crosses several call borders.
constexpr size_t STREAM_LENGTH = 20000;

void expect_same_bits(const std::vector<float>& actual, const std::vector<float>& expected,
                      const char* what, float rate, uint32_t detail) {
    // The sizes must agree before the loop, which indexes `expected` by the length of `actual`. A
    // fatal failure returns from this helper only; the calling test goes on to its next case.
    ASSERT_EQ(actual.size(), expected.size()) << what << " " << rate << " " << detail;
    for (size_t k = 0; k < actual.size(); ++k) {
        // Comparing bits tells 0.0 from -0.0, which float equality would not.
        ASSERT_EQ(std::bit_cast<uint32_t>(actual[k]), std::bit_cast<uint32_t>(expected[k]))
            << what << " " << rate << " " << detail << " output " << k;
    }
}

// Feeds `input` in calls of `chunk` samples with room for every output.
std::vector<float> fixed_chunks(Resampler* resampler, const std::vector<float>& input,
                                uint32_t chunk) {
    std::vector<float> out;
    std::vector<float> room(output_room(chunk));
    for (size_t offset = 0; offset < input.size();) {
        // The last call takes what is left: with a chunk of 997, twenty calls cover 19940 samples
        // and the last offers 60.
        const auto count = static_cast<uint32_t>(std::min<size_t>(chunk, input.size() - offset));
        uint32_t consumed = 0;
        uint32_t produced = 0;
        resampler_process(resampler, input.data() + offset, count, room.data(),
                          static_cast<uint32_t>(room.size()), &consumed, &produced);
        EXPECT_EQ(consumed, count);  // room enough, so everything is taken
        // ASSERT macros need a function that returns void, so the loop is left by hand; going on
        // could spin forever if nothing were consumed.
        if (consumed != count) {
            return out;
        }
        out.insert(out.end(), room.begin(), room.begin() + produced);
        offset += consumed;
    }
    return out;
}

TEST(ResamplerStreaming, FixedSplitsGiveTheOneCallOutputs) {
    const std::vector<float> input = test_signal(STREAM_LENGTH, 11);
    for (const ResamplerKernel& kernel : RESAMPLER_KERNELS) {
        SCOPED_TRACE(kernel.name);
        for (float rate : STREAM_RATES) {
            ResamplerHandle whole(rate, 11025.0f, kernel.create);
            ASSERT_NE(whole.get(), nullptr);
            const std::vector<float> expected = one_call(whole.get(), input);
            // The one-call result is held against the formula too, so splits that merely agree
            // with a wrong one-call output do not go unnoticed.
            expect_same_bits(expected, reference_outputs(whole.get(), input), "formula", rate, 0);
            for (uint32_t chunk : SPLIT_SIZES) {
                ResamplerHandle split(rate, 11025.0f, kernel.create);
                expect_same_bits(fixed_chunks(split.get(), input, chunk), expected, "chunk", rate,
                                 chunk);
            }
        }
    }
}

TEST(ResamplerStreaming, RandomSplitsAndCapacitiesGiveTheOneCallOutputs) {
    const std::vector<float> input = test_signal(STREAM_LENGTH, 12);
    for (const ResamplerKernel& kernel : RESAMPLER_KERNELS) {
        SCOPED_TRACE(kernel.name);
        for (float rate : STREAM_RATES) {
            ResamplerHandle whole(rate, 11025.0f, kernel.create);
            const std::vector<float> expected = reference_outputs(whole.get(), input);
            for (uint32_t seed = 1; seed <= 8; ++seed) {
                std::mt19937 random(seed);
                // Small sizes and capacities often, large ones sometimes.
                std::uniform_int_distribution<uint32_t> small(0, 9);
                std::uniform_int_distribution<uint32_t> large(0, 3000);
                std::bernoulli_distribution pick_large(0.3);
                ResamplerHandle split(rate, 11025.0f, kernel.create);
                std::vector<float> out;
                // Must hold the largest capacity drawn below, 3000.
                std::vector<float> room(3000);
                size_t offset = 0;
                uint32_t idle_calls = 0;
                // Four idle calls in a row end the run. A call with capacity 0 sets the count
                // back, since producing nothing there proves nothing.
                while (idle_calls < 4) {
                    // Once the input is used up the minimum is 0, so the remaining calls only draw
                    // out pending output.
                    const uint32_t offered = static_cast<uint32_t>(std::min<size_t>(
                        pick_large(random) ? large(random) : small(random), input.size() - offset));
                    const uint32_t capacity = pick_large(random) ? large(random) : small(random);
                    // Both markers exceed 3000, the largest size drawn, so a call that leaves
                    // either unwritten fails the bounds checks below.
                    uint32_t consumed = 0xDEAD;
                    uint32_t produced = 0xBEEF;
                    resampler_process(split.get(), input.data() + offset, offered, room.data(),
                                      capacity, &consumed, &produced);
                    ASSERT_LE(consumed, offered);
                    ASSERT_LE(produced, capacity);
                    if (produced < capacity) {
                        ASSERT_EQ(consumed, offered) << "room was left, yet input was refused";
                    }
                    out.insert(out.end(), room.begin(), room.begin() + produced);
                    offset += consumed;
                    // Done once all input is in and roomy calls produce nothing.
                    idle_calls = (offset == input.size() && produced == 0 && capacity > 0)
                                     ? idle_calls + 1
                                     : 0;
                }
                expect_same_bits(out, expected, "random", rate, seed);
            }
        }
    }
}

}  // namespace
