// SPDX-License-Identifier: Apache-2.0
// The converter as its callers see it: tables, pass-through, windows, reset,
// refusals and out of storage.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "frontend/resampler.h"
#include "frontend/resampler_tables.h"
#include "resampler_reference.h"
#include "support/allocation_walk.h"

namespace {

// The 48000 to 12000 and 88200 to 22050 cases reduce to 1/4 just as 44100 to 11025 does, so they
// must share its table. A choice made on the absolute rates would fail here.
TEST(Resampler, FixedTablesAreChosenByTheReducedRatio) {
    struct Case {
        float input_rate, output_rate;
        const float* table;
        uint32_t taps, prefill;
    };
    const Case cases[] = {
        {44100, 11025, DECIM4_TAPS, 84, 40}, {22050, 11025, DECIM2_TAPS, 42, 20},
        {48000, 12000, DECIM4_TAPS, 84, 40}, {88200, 22050, DECIM4_TAPS, 84, 40},
        {11025, 11025, nullptr, 0, 0},       {22050, 22050, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        ResamplerHandle r(c.input_rate, c.output_rate);
        ASSERT_NE(r.get(), nullptr);
        // Compares the pointers, not the contents: the converter refers to the shared table
        // itself. At equal rates there is no filter, so the table is null and the tap counts and
        // pre-fill are 0.
        EXPECT_EQ(resampler_coefficients(r.get()), c.table) << c.input_rate;
        EXPECT_EQ(resampler_tap_count(r.get()), c.taps) << c.input_rate;
        // With an up factor of 1 there is a single phase, so it holds every tap.
        EXPECT_EQ(resampler_taps_per_phase(r.get()), c.taps) << c.input_rate;
        EXPECT_EQ(resampler_prefill(r.get()), c.prefill) << c.input_rate;
    }
}

TEST(Resampler, PassThroughCopiesWithinTheCapacity) {
    ResamplerHandle r(11025.0f);
    ASSERT_NE(r.get(), nullptr);
    const std::vector<float> input = test_signal(100, 1);
    std::vector<float> out(100, 0.0f);
    // Starting both counters at 99 shows that the call really writes them.
    uint32_t consumed = 99;
    uint32_t produced = 99;
    // Output room for 60 limits the call, so only 60 of the 100 samples may be reported as
    // consumed. The caller offers the remaining 40 again below, where the input is the limit.
    resampler_process(r.get(), input.data(), 100, out.data(), 60, &consumed, &produced);
    EXPECT_EQ(consumed, 60u);
    EXPECT_EQ(produced, 60u);
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + 60, out.begin()));
    resampler_process(r.get(), input.data() + 60, 40, out.data() + 60, 100, &consumed, &produced);
    EXPECT_EQ(consumed, 40u);
    EXPECT_EQ(produced, 40u);
    EXPECT_EQ(out, input);
    // In place.
    std::vector<float> same = input;
    // Input and output are the same buffer, which pass-through has to support.
    resampler_process(r.get(), same.data(), 100, same.data(), 100, &consumed, &produced);
    EXPECT_EQ(produced, 100u);
    EXPECT_EQ(same, input);
}

TEST(Resampler, FirstOutputsWaitForTheWindow) {
    // S input samples give floor((S - (N - P)) / M) + 1 outputs once S >= N - P.
    struct Case {
        float input_rate;
        uint32_t samples, outputs;
    };
    const Case cases[] = {
        {44100, 43, 0},     {44100, 44, 1}, {44100, 47, 1}, {44100, 48, 2},
        {44100, 1000, 240}, {22050, 21, 0}, {22050, 22, 1}, {22050, 23, 1},
        {22050, 24, 2},     {48000, 46, 0}, {48000, 47, 1},
    };
    for (const Case& c : cases) {
        ResamplerHandle r(c.input_rate);
        const std::vector<float> input = test_signal(c.samples, 2);
        // N - P is 84 - 40 = 44 samples for 44100 Hz, 42 - 20 = 22 for 22050 Hz and 91 - 44 = 47
        // for 48000 Hz. So 1000 samples at 44100 Hz give floor(956 / 4) + 1 = 240 outputs.
        EXPECT_EQ(one_call(r.get(), input).size(), c.outputs) << c.input_rate << " " << c.samples;
    }
}

TEST(Resampler, EachOutputAt48000NeedsItsOwnCount) {
    // Output k needs 47 + floor(640k / 147) input samples.
    ResamplerHandle r(48000.0f);
    const std::vector<float> input = test_signal(3000, 3);
    std::vector<uint32_t> needed;
    float out[4];
    // Feeding one sample per call makes i + 1 the exact number of samples seen when an output
    // appears. At 147/640 no sample can complete more than one output, so room for 4 never holds
    // any back.
    for (uint32_t i = 0; i < input.size(); ++i) {
        uint32_t consumed = 0;
        uint32_t produced = 0;
        resampler_process(r.get(), &input[i], 1, out, 4, &consumed, &produced);
        ASSERT_EQ(consumed, 1u);
        for (uint32_t p = 0; p < produced; ++p) {
            needed.push_back(i + 1);
        }
    }
    // Guards against a nearly empty list passing the loop below; 3000 samples give 679 outputs.
    ASSERT_GT(needed.size(), 600u);
    for (uint64_t k = 0; k < needed.size(); ++k) {
        // The step between outputs alternates between 4 and 5 samples: outputs 0 to 3 need 47, 51,
        // 55 and 60. A fixed step would drift away from this.
        ASSERT_EQ(needed[k], 47 + (640 * k) / 147) << "output " << k;
    }
}

TEST(Resampler, ImpulseThroughTheQuarterBandTable) {
    ResamplerHandle r(44100.0f);
    std::vector<float> input(100, 0.0f);
    // With 40 pre-fill zeros in front, the impulse sits at position 48. The newest sample of
    // output k is at 83 + 4k, so output k picks out tap 35 + 4k: tap 43, the centre, for k = 2.
    // The m in the comments below is the distance from that centre.
    input[8] = 1.0f;
    const std::vector<float> out = one_call(r.get(), input);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), 0xA3244703u);  // -8.90549513e-18, m = 8
    EXPECT_EQ(std::bit_cast<uint32_t>(out[1]), 0x232FCAD1u);  // 9.52971705e-18, m = 4
    // Output 2 corresponds to input sample 2 * 4 = 8, exactly where the impulse was placed. The
    // outputs on either side mirror each other because the taps are symmetric.
    EXPECT_EQ(out[2], 0.25f);                                 // centre tap, no delay
    EXPECT_EQ(std::bit_cast<uint32_t>(out[3]), 0x232FCAD1u);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[4]), 0xA3244703u);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[5]), 0x23126F0Eu);  // m = 12
}

TEST(Resampler, ConstantInputGainIsTheTableSum) {
    struct Case {
        float input_rate;
        float gain;
    };
    const Case cases[] = {{44100, 0.99936384f}, {22050, 0.99948280f}};
    for (const Case& c : cases) {
        for (float v : {1.0f, 1000.0f, -32768.0f}) {
            ResamplerHandle r(c.input_rate);
            const std::vector<float> out = one_call(r.get(), std::vector<float>(400, v));
            // The window moves past the pre-fill by output 10 at both rates (40 / 4 and 20 / 2),
            // so more than 40 outputs leave ample settled ones at the end.
            ASSERT_GT(out.size(), 40u);
            // Once the zero pre-fill has left the window.
            const float settled = out.back();
            EXPECT_FLOAT_EQ(settled, v * c.gain) << c.input_rate << " " << v;
            // Two windows full of the same constant go through the same arithmetic, so their
            // results must be equal, not just close.
            EXPECT_EQ(out[out.size() - 2], settled);
            EXPECT_NE(out[0], settled);  // the first output still sees the zeros
        }
    }
}

// Runs the streaming converter against the direct formula over the fixed tables, the preset design
// and designs computed at creation, for ratios both below and above 1.
TEST(Resampler, OutputsMatchTheFormulaBitForBit) {
    for (float rate : {44100.0f, 22050.0f, 48000.0f, 32000.0f, 8000.0f, 33075.0f, 16000.0f,
                       44099.0f, 5512.5f, 96000.0f}) {
        ResamplerHandle r(rate);
        ASSERT_NE(r.get(), nullptr) << rate;
        const std::vector<float> input = test_signal(rate == 44099.0f ? 2000 : 9000, 4);
        const std::vector<float> expected = reference_outputs(r.get(), input);
        const std::vector<float> out = one_call(r.get(), input);
        ASSERT_EQ(out.size(), expected.size()) << rate;
        for (size_t k = 0; k < out.size(); ++k) {
            // The reference sums in double and rounds to float once at the end. Accumulating in
            // float, or rounding at another point, would generally change the last bits and fail
            // here.
            ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), std::bit_cast<uint32_t>(expected[k]))
                << rate << " output " << k;
        }
    }
}

TEST(Resampler, ZeroCapacityStillFillsTheWindow) {
    ResamplerHandle r(44100.0f);
    const std::vector<float> input = test_signal(100, 5);
    float out[4] = {};
    uint32_t consumed = 7;
    uint32_t produced = 7;
    resampler_process(r.get(), input.data(), 100, out, 0, &consumed, &produced);
    EXPECT_EQ(produced, 0u);
    // With no room for output, the converter takes just the 84 - 40 = 44 samples that complete the
    // first window and leaves the other 56 with the caller. Taking more would push out samples
    // that output 0 still needs.
    EXPECT_EQ(consumed, 44u);
    // The held window makes an output without any new input.
    resampler_process(r.get(), input.data() + 44, 0, out, 1, &consumed, &produced);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(consumed, 0u);
    // The delayed output must equal the one a new converter gives for the same 44 samples in a
    // single call, so stopping for lack of room changes nothing.
    ResamplerHandle fresh(44100.0f);
    EXPECT_EQ(out[0],
              one_call(fresh.get(), std::vector<float>(input.begin(), input.begin() + 44))[0]);

    // A short first call takes everything it is offered.
    ResamplerHandle other(44100.0f);
    resampler_process(other.get(), input.data(), 30, out, 0, &consumed, &produced);
    // 30 is fewer than the 44 needed, so nothing has to be left behind.
    EXPECT_EQ(consumed, 30u);
    EXPECT_EQ(produced, 0u);
}

TEST(Resampler, ResetRestartsTheSequenceAndNullIsHarmless) {
    for (float rate : {44100.0f, 48000.0f, 8000.0f}) {
        ResamplerHandle r(rate);
        const std::vector<float> input = test_signal(5000, 6);
        const std::vector<float> first = one_call(r.get(), input);
        one_call(r.get(), test_signal(777, 7));  // leave history and phase somewhere else
        resampler_reset(r.get());
        // Equality with the first run requires reset to restore both the zero pre-fill and the
        // starting phase. The three rates cover a fixed table, the preset design and a computed
        // design.
        EXPECT_EQ(one_call(r.get(), input), first) << rate;
    }
    resampler_reset(nullptr);
    resampler_destroy(nullptr);
    float sample = 1.0f;
    uint32_t consumed = 9;
    uint32_t produced = 9;
    // Without a converter the counters still have to be written, so a caller that loops on them
    // does not read stale values.
    resampler_process(nullptr, &sample, 1, &sample, 1, &consumed, &produced);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(produced, 0u);
}

TEST(Resampler, InputFramesForRoundsUpAndClamps) {
    ResamplerHandle quarter(44100.0f);
    ResamplerHandle designed(48000.0f);
    ResamplerHandle slow(44099.0f);
    ResamplerHandle up(5512.5f);
    struct Case {
        const Resampler* resampler;
        uint32_t outputs, frames;
    };
    const Case cases[] = {
        {quarter.get(), 0, 0},
        {quarter.get(), 10, 40},
        {quarter.get(), 0x40000000u, UINT32_MAX},  // 2^32 does not fit
        {quarter.get(), 0x3FFFFFFFu, 0xFFFFFFFCu},
        {designed.get(), 1, 5},  // ceil(640 / 147)
        {designed.get(), 147, 640},
        {designed.get(), UINT32_MAX, UINT32_MAX},
        {slow.get(), 11025, 44099},
        {slow.get(), 1, 4},
        {up.get(), 7, 4},
        {up.get(), UINT32_MAX, 0x80000000u},
        {nullptr, 100, 0},
    };
    for (const Case& c : cases) {
        // The result is ceil(outputs * down / up), clamped to 32 bits. For 7 outputs at 2/1 that
        // is ceil(3.5) = 4; for one output at 11025/44099 it is ceil(3.99...) = 4. The product
        // needs more than 32 bits before the division.
        EXPECT_EQ(resampler_input_frames_for(c.resampler, c.outputs), c.frames) << c.outputs;
    }
}

TEST(Resampler, RefusesUnusableRates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float rates[] = {0.0f, -0.0f, -1.0f,      -44100.0f, nan,    -nan,
                           inf,  -inf,  1000001.0f, 1.0e7f,    3.0e38f};
    for (float bad : rates) {
        // Each bad value is tried as the input rate and as the output rate. NaN compares false
        // with everything, so a plain "rate <= 0" test would let it through.
        EXPECT_EQ(resampler_create(bad, 11025.0f), nullptr) << bad;
        EXPECT_EQ(resampler_create(44100.0f, bad), nullptr) << bad;
    }
    // The boundary itself is a rate.
    ResamplerHandle top(1000000.0f, 1000000.0f);
    EXPECT_NE(top.get(), nullptr);
}

TEST(Resampler, CreationLeavesNothingWhenStorageRunsOut) {
    struct Case {
        float input_rate;
        uint64_t allocations;  // object, [designed coefficients,] history
    };
    // 48000 Hz takes the preset design, so it allocates no coefficients.
    const Case cases[] = {{44100, 2}, {22050, 2}, {11025, 1}, {48000, 2}, {33075, 3}, {44099, 3}};
    for (const Case& c : cases) {
        // The walk forces failures at each allocation in turn and returns how many creation makes.
        // That count also shows which path a rate took: 11025 Hz needs just the object, while
        // 33075 Hz reduces to 1/3, which has no fixed table, and so allocates coefficients too.
        const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
            Resampler* r = resampler_create(c.input_rate, 11025.0f);
            // As elsewhere, 0 stands for the run without a failure. Any failed allocation must
            // make the whole creation return null.
            EXPECT_EQ(r == nullptr, fail_at != 0) << c.input_rate << " failing " << fail_at;
            resampler_destroy(r);
        });
        EXPECT_EQ(count, c.allocations) << c.input_rate;
    }
    // Refusals allocate nothing at all.
    const uint64_t refused = walk_allocation_failures([](uint64_t) {
        EXPECT_EQ(resampler_create(0.0f, 11025.0f), nullptr);
        // This pair is refused for the size of its design, so that size has to be checked before
        // the object is allocated.
        EXPECT_EQ(resampler_create(999999.0f, 999997.0f), nullptr);
    });
    EXPECT_EQ(refused, 0u);
}

}  // namespace
