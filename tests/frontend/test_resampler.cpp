// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "frontend/resampler.h"
#include "frontend/resampler_tables.h"
#include "platform/memory.h"
#include "platform/trigonometry.h"
#include "resampler_reference.h"
#include "support/allocation_walk.h"

namespace {

TEST(RationalApproximation, ReducesTheCommonRateRatios) {
    struct Case {
        float input_rate;
        int64_t up, down;
    };
    const Case cases[] = {
        {44100, 1, 4},      {22050, 1, 2},     {11025, 1, 1},         {48000, 147, 640},
        {32000, 441, 1280}, {16000, 441, 640}, {24000, 147, 320},     {8000, 441, 320},
        {96000, 147, 1280}, {33075, 1, 3},     {44099, 11025, 44099}, {5512.5f, 2, 1},
    };
    for (const Case& c : cases) {
        const double ratio = 11025.0 / static_cast<double>(c.input_rate);
        int64_t up = -1;
        int64_t down = -1;
        ASSERT_TRUE(rational_approximation(ratio, &up, &down, ratio * 1e-6)) << c.input_rate;
        EXPECT_EQ(up, c.up) << c.input_rate;
        EXPECT_EQ(down, c.down) << c.input_rate;
    }
}

TEST(RationalApproximation, UnityTinyAndTermLimit) {
    int64_t up = -1;
    int64_t down = -1;
    ASSERT_TRUE(rational_approximation(1.0000001, &up, &down, 1e-6));
    EXPECT_EQ(up, 1);
    EXPECT_EQ(down, 1);
    ASSERT_TRUE(rational_approximation(1e-9, &up, &down, 1e-6));  // below the tolerance
    EXPECT_EQ(up, 0);
    EXPECT_EQ(down, 0);
    // Nothing comes within a zero tolerance of pi or sqrt(2) before the terms
    // run out or the convergents leave exact integers: a refusal, not a hang.
    EXPECT_FALSE(rational_approximation(3.141592653589793, &up, &down, 0.0));
    EXPECT_FALSE(rational_approximation(std::sqrt(2.0), &up, &down, 0.0));
    EXPECT_FALSE(
        rational_approximation(std::numeric_limits<double>::quiet_NaN(), &up, &down, 1e-6));
    EXPECT_FALSE(rational_approximation(std::numeric_limits<double>::infinity(), &up, &down, 1e-6));
}

TEST(Resampler, DesignFiguresForOtherRatios) {
    struct Case {
        float input_rate;
        uint32_t up, down, zeros, taps, per_phase, prefill;
    };
    const Case cases[] = {
        {48000, 147, 640, 493, 13377, 91, 44},        {32000, 441, 1280, 839, 26460, 60, 30},
        {8000, 441, 320, 269, 9261, 21, 11},          {33075, 1, 3, 2, 64, 64, 30},
        {44099, 11025, 44099, 33074, 915075, 83, 40},
    };
    for (const Case& c : cases) {
        uint64_t zeros = 0;
        uint64_t length = 0;
        ASSERT_TRUE(design_lowpass_size(c.up, c.down, &zeros, &length)) << c.input_rate;
        EXPECT_EQ(zeros, c.zeros) << c.input_rate;
        EXPECT_EQ(length, c.taps) << c.input_rate;

        ResamplerHandle r(c.input_rate);
        ASSERT_NE(r.get(), nullptr) << c.input_rate;
        EXPECT_EQ(resampler_up_factor(r.get()), c.up) << c.input_rate;
        EXPECT_EQ(resampler_down_factor(r.get()), c.down) << c.input_rate;
        EXPECT_EQ(resampler_tap_count(r.get()), c.taps) << c.input_rate;
        EXPECT_EQ(resampler_taps_per_phase(r.get()), c.per_phase) << c.input_rate;
        if (c.prefill != 0) {
            EXPECT_EQ(resampler_prefill(r.get()), c.prefill) << c.input_rate;
        }
        // Leading and trailing zeros, a symmetric prototype, the gain L/M at the centre.
        const float* h = resampler_coefficients(r.get());
        const uint32_t prototype = 20 * std::max(c.up, c.down) + 1;
        for (uint32_t i = 0; i < c.zeros; ++i) {
            ASSERT_EQ(h[i], 0.0f) << c.input_rate << " entry " << i;
        }
        for (uint32_t i = c.zeros + prototype; i < c.taps; ++i) {
            ASSERT_EQ(h[i], 0.0f) << c.input_rate << " entry " << i;
        }
        for (uint32_t j = 0; j < prototype / 2; ++j) {
            ASSERT_EQ(h[c.zeros + j], h[c.zeros + prototype - 1 - j]) << c.input_rate << " " << j;
        }
        EXPECT_EQ(h[c.zeros + prototype / 2],
                  static_cast<float>(static_cast<double>(c.up) / static_cast<double>(c.down)));
    }
}

TEST(Resampler, DesignedTapsFollowTheWindowedSinc) {
    // 48000 Hz: a few entries recomputed from the design's own constants.
    float* h = nullptr;
    uint32_t taps = 0;
    design_lowpass(147, 640, &h, &taps);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(taps, 13377u);
    const double pi_single = static_cast<double>(static_cast<float>(3.141592653589793));
    const auto cutoff = static_cast<float>(pi_single / 640.0);
    const auto window_step = static_cast<float>(2.0 * pi_single / 12800.0);
    const auto gain = static_cast<float>(147.0 / 640.0);
    for (uint32_t j : {0u, 1u, 639u, 640u, 3000u, 6399u}) {
        const auto theta =
            static_cast<float>((static_cast<double>(j) - 6400.0) * static_cast<double>(cutoff));
        const double window =
            static_cast<double>(0.54f) -
            static_cast<double>(0.46f) * trig_cos(j * static_cast<double>(window_step));
        const auto expected = static_cast<float>(trig_sin(static_cast<double>(theta)) /
                                                 static_cast<double>(theta) * gain * window);
        EXPECT_EQ(std::bit_cast<uint32_t>(h[493 + j]), std::bit_cast<uint32_t>(expected)) << j;
    }
    mem_free(h);
}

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
        EXPECT_EQ(resampler_coefficients(r.get()), c.table) << c.input_rate;
        EXPECT_EQ(resampler_tap_count(r.get()), c.taps) << c.input_rate;
        EXPECT_EQ(resampler_taps_per_phase(r.get()), c.taps) << c.input_rate;
        EXPECT_EQ(resampler_prefill(r.get()), c.prefill) << c.input_rate;
    }
}

TEST(Resampler, PassThroughCopiesWithinTheCapacity) {
    ResamplerHandle r(11025.0f);
    ASSERT_NE(r.get(), nullptr);
    const std::vector<float> input = test_signal(100, 1);
    std::vector<float> out(100, 0.0f);
    uint32_t consumed = 99;
    uint32_t produced = 99;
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
        EXPECT_EQ(one_call(r.get(), input).size(), c.outputs) << c.input_rate << " " << c.samples;
    }
}

TEST(Resampler, EachOutputAt48000NeedsItsOwnCount) {
    // Output k needs 47 + floor(640k / 147) input samples.
    ResamplerHandle r(48000.0f);
    const std::vector<float> input = test_signal(3000, 3);
    std::vector<uint32_t> needed;
    float out[4];
    for (uint32_t i = 0; i < input.size(); ++i) {
        uint32_t consumed = 0;
        uint32_t produced = 0;
        resampler_process(r.get(), &input[i], 1, out, 4, &consumed, &produced);
        ASSERT_EQ(consumed, 1u);
        for (uint32_t p = 0; p < produced; ++p) {
            needed.push_back(i + 1);
        }
    }
    ASSERT_GT(needed.size(), 600u);
    for (uint64_t k = 0; k < needed.size(); ++k) {
        ASSERT_EQ(needed[k], 47 + (640 * k) / 147) << "output " << k;
    }
}

TEST(Resampler, ImpulseThroughTheQuarterBandTable) {
    ResamplerHandle r(44100.0f);
    std::vector<float> input(100, 0.0f);
    input[8] = 1.0f;
    const std::vector<float> out = one_call(r.get(), input);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), 0xA3244703u);  // -8.90549513e-18, m = 8
    EXPECT_EQ(std::bit_cast<uint32_t>(out[1]), 0x232FCAD1u);  // 9.52971705e-18, m = 4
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
            ASSERT_GT(out.size(), 40u);
            // Once the zero pre-fill has left the window.
            const float settled = out.back();
            EXPECT_FLOAT_EQ(settled, v * c.gain) << c.input_rate << " " << v;
            EXPECT_EQ(out[out.size() - 2], settled);
            EXPECT_NE(out[0], settled);  // the first output still sees the zeros
        }
    }
}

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
    EXPECT_EQ(consumed, 44u);
    // The held window makes an output without any new input.
    resampler_process(r.get(), input.data() + 44, 0, out, 1, &consumed, &produced);
    EXPECT_EQ(produced, 1u);
    EXPECT_EQ(consumed, 0u);
    ResamplerHandle fresh(44100.0f);
    EXPECT_EQ(out[0],
              one_call(fresh.get(), std::vector<float>(input.begin(), input.begin() + 44))[0]);

    // A short first call takes everything it is offered.
    ResamplerHandle other(44100.0f);
    resampler_process(other.get(), input.data(), 30, out, 0, &consumed, &produced);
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
        EXPECT_EQ(one_call(r.get(), input), first) << rate;
    }
    resampler_reset(nullptr);
    resampler_destroy(nullptr);
    float sample = 1.0f;
    uint32_t consumed = 9;
    uint32_t produced = 9;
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
        EXPECT_EQ(resampler_input_frames_for(c.resampler, c.outputs), c.frames) << c.outputs;
    }
}

TEST(Resampler, RefusesUnusableRates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float rates[] = {0.0f, -0.0f, -1.0f,      -44100.0f, nan,    -nan,
                           inf,  -inf,  1000001.0f, 1.0e7f,    3.0e38f};
    for (float bad : rates) {
        EXPECT_EQ(resampler_create(bad, 11025.0f), nullptr) << bad;
        EXPECT_EQ(resampler_create(44100.0f, bad), nullptr) << bad;
    }
    // The boundary itself is a rate.
    ResamplerHandle top(1000000.0f, 1000000.0f);
    EXPECT_NE(top.get(), nullptr);
}

TEST(Resampler, RefusesOversizedDesigns) {
    // 999997 / 999999 reduces to 499999 / 500000: K = 500000 would make about
    // 10 million coefficients.
    EXPECT_EQ(resampler_create(999999.0f, 999997.0f), nullptr);
    EXPECT_EQ(resampler_create(999997.0f, 999999.0f), nullptr);
    // 0.001 Hz up to 11025 Hz: L of about 11 million.
    EXPECT_EQ(resampler_create(0.001f, 11025.0f), nullptr);
    // 1000000 Hz down to 0.0001 Hz: M beyond 32 bits.
    EXPECT_EQ(resampler_create(1000000.0f, 0.0001f), nullptr);
    // Within the bound: 11025 / 999983 is approximated as 67 / 6077.
    ResamplerHandle near_top(999983.0f);
    ASSERT_NE(near_top.get(), nullptr);
    EXPECT_EQ(resampler_up_factor(near_top.get()), 67u);
    EXPECT_EQ(resampler_down_factor(near_top.get()), 6077u);
    uint64_t zeros = 0;
    uint64_t length = 0;
    EXPECT_FALSE(design_lowpass_size(1, 419431, &zeros, &length));  // 20K + 1 > 2^23
    EXPECT_FALSE(design_lowpass_size(0, 4, &zeros, &length));
    EXPECT_FALSE(design_lowpass_size(4, 0, &zeros, &length));
    EXPECT_TRUE(design_lowpass_size(1, 390000, &zeros, &length));
    EXPECT_LE(length, MAX_RESAMPLER_TAPS);
    float* h = reinterpret_cast<float*>(1);
    uint32_t taps = 1;
    design_lowpass(1, 419431, &h, &taps);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(taps, 0u);
}

TEST(Resampler, AcceptsEveryIntegerRateUpTo200kHz) {
    // Each rate's design size, without building the filters.
    uint32_t refused = 0;
    for (uint32_t rate = 1; rate <= 200000; ++rate) {
        const double ratio = 11025.0 / static_cast<double>(static_cast<float>(rate));
        int64_t up = 0;
        int64_t down = 0;
        uint64_t zeros = 0;
        uint64_t length = 0;
        if (!rational_approximation(ratio, &up, &down, ratio * 1e-6) ||
            !design_lowpass_size(static_cast<uint64_t>(up), static_cast<uint64_t>(down), &zeros,
                                 &length)) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 0u);
}

TEST(Resampler, CreationLeavesNothingWhenStorageRunsOut) {
    struct Case {
        float input_rate;
        uint64_t allocations;  // object, [designed coefficients,] history
    };
    const Case cases[] = {{44100, 2}, {22050, 2}, {11025, 1}, {48000, 3}, {33075, 3}, {44099, 3}};
    for (const Case& c : cases) {
        const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
            Resampler* r = resampler_create(c.input_rate, 11025.0f);
            EXPECT_EQ(r == nullptr, fail_at != 0) << c.input_rate << " failing " << fail_at;
            resampler_destroy(r);
        });
        EXPECT_EQ(count, c.allocations) << c.input_rate;
    }
    // Refusals allocate nothing at all.
    const uint64_t refused = walk_allocation_failures([](uint64_t) {
        EXPECT_EQ(resampler_create(0.0f, 11025.0f), nullptr);
        EXPECT_EQ(resampler_create(999999.0f, 999997.0f), nullptr);
    });
    EXPECT_EQ(refused, 0u);
}

}  // namespace
