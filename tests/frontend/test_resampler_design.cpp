// SPDX-License-Identifier: Apache-2.0
// The converter's filter design: the reduced ratio, the windowed-sinc sizes and
// taps, and the designs it refuses.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "frontend/resampler.h"
#include "frontend/resampler_design.h"
#include "frontend/resampler_preset_design.h"
#include "platform/memory.h"
#include "platform/trigonometry.h"
#include "resampler_reference.h"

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
        // The ratio is output over input, so up is the numerator and down the denominator.
        const double ratio = 11025.0 / static_cast<double>(c.input_rate);
        int64_t up = -1;
        int64_t down = -1;
        // The tolerance is relative, one millionth of the ratio. For 44099 Hz the simpler 1/4 is
        // off by about 23 millionths, so the full 11025/44099 has to be kept.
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
    // A ratio smaller than the tolerance counts as success yet gives 0/0. The return value alone
    // therefore does not promise a usable ratio; design_lowpass_size refuses a zero factor.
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

// The taps are padded to a whole number per phase. For 48000 Hz, 493 leading zeros and 12801
// prototype taps make 13294, and 83 trailing zeros bring that to 13377 = 147 * 91.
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
        // The length is odd, so the prototype has a single centre tap. With 147/640 it is 20 * 640
        // + 1 = 12801 long and its centre lies 6400 taps in.
        const uint32_t prototype = 20 * std::max(c.up, c.down) + 1;
        for (uint32_t i = 0; i < c.zeros; ++i) {
            ASSERT_EQ(h[i], 0.0f) << c.input_rate << " entry " << i;
        }
        for (uint32_t i = c.zeros + prototype; i < c.taps; ++i) {
            ASSERT_EQ(h[i], 0.0f) << c.input_rate << " entry " << i;
        }
        for (uint32_t j = 0; j < prototype / 2; ++j) {
            // Exact equality is required of each mirrored pair, so both halves must carry the same
            // bits and not merely close values.
            ASSERT_EQ(h[c.zeros + j], h[c.zeros + prototype - 1 - j]) << c.input_rate << " " << j;
        }
        // At the centre the sinc is 1 and the window is 0.54 + 0.46 = 1, so only the gain remains.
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
    // Pi is rounded to float before use, and so are the cutoff, window step, gain and theta after
    // it. Doing the whole calculation in double would give slightly different bits, so the order
    // and place of each rounding matter.
    const double pi_single = static_cast<double>(static_cast<float>(3.141592653589793));
    const auto cutoff = static_cast<float>(pi_single / 640.0);
    const auto window_step = static_cast<float>(2.0 * pi_single / 12800.0);
    const auto gain = static_cast<float>(147.0 / 640.0);
    // Covers the outer edge (0 and 1), a zero crossing of the sinc (640 is exactly 9 * 640 taps
    // from the centre) with its neighbour, a middle tap and the last tap before the centre. Tap
    // 6400 itself is left out because theta would be 0 and the quotient below 0 / 0.
    for (uint32_t j : {0u, 1u, 639u, 640u, 3000u, 6399u}) {
        const auto theta =
            static_cast<float>((static_cast<double>(j) - 6400.0) * static_cast<double>(cutoff));
        // A Hamming window: about 0.08 at the edges, rising to 1 at the centre. Sine and cosine
        // come from platform/trigonometry.h, since another library's last bits could differ.
        const double window =
            static_cast<double>(0.54f) -
            static_cast<double>(0.46f) * trig_cos(j * static_cast<double>(window_step));
        const auto expected = static_cast<float>(trig_sin(static_cast<double>(theta)) /
                                                 static_cast<double>(theta) * gain * window);
        // The prototype starts after the 493 leading zeros, hence the offset.
        EXPECT_EQ(std::bit_cast<uint32_t>(h[493 + j]), std::bit_cast<uint32_t>(expected)) << j;
    }
    // design_lowpass hands the array to the caller, who releases it with mem_free.
    mem_free(h);
}

TEST(Resampler, PresetDesignIsTheComputedDesign) {
    // The table the compiler built for 48000 Hz, bit for bit against the
    // design computed at run time, and what a 48000 Hz converter uses.
    float* h = nullptr;
    uint32_t taps = 0;
    design_lowpass(PRESET_DESIGN_UP, PRESET_DESIGN_DOWN, &h, &taps);
    ASSERT_NE(h, nullptr);
    // Has to hold before the loop, which indexes both tables up to this count.
    ASSERT_EQ(taps, PRESET_DESIGN_TAP_COUNT);
    const float* preset = preset_design_taps();
    for (uint32_t i = 0; i < taps; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(preset[i]), std::bit_cast<uint32_t>(h[i])) << i;
    }
    mem_free(h);
    ResamplerHandle r(48000.0f);
    // Same pointer, so the converter uses the built-in table directly and makes no copy of it.
    EXPECT_EQ(resampler_coefficients(r.get()), preset);
    EXPECT_EQ(resampler_tap_count(r.get()), PRESET_DESIGN_TAP_COUNT);
}

// The wide kernels' double branches of the preset design are constant data
// too: every 48000 Hz converter reads the same table, which holds the preset
// taps widened and reversed branch by branch; other designs with a wide kernel
// build their own in the same layout.
TEST(Resampler, PresetDesignBranchesAreSharedByEveryConverter) {
    const double* shared = preset_design_reversed_rows();
    const float* taps = preset_design_taps();
    const uint32_t n = PRESET_DESIGN_TAPS_PER_PHASE;
    for (uint32_t p = 0; p < PRESET_DESIGN_UP; ++p) {
        for (uint32_t j = 0; j < n; ++j) {
            ASSERT_EQ(std::bit_cast<uint64_t>(shared[p * n + (n - 1 - j)]),
                      std::bit_cast<uint64_t>(static_cast<double>(taps[p + j * PRESET_DESIGN_UP])))
                << p << " " << j;
        }
    }
    ResamplerHandle first(48000.0f);
    ResamplerHandle second(48000.0f);
    ResamplerHandle designed(44099.0f);
    ResamplerHandle portable(48000.0f, 11025.0f, resampler_create_portable);
    if (!resampler_uses_wide_kernel(first.get())) {
        GTEST_SKIP() << "no wide kernel on this processor or build";
    }
    EXPECT_EQ(resampler_wide_rows(first.get()), shared);
    EXPECT_EQ(resampler_wide_rows(second.get()), shared);
    EXPECT_EQ(resampler_wide_rows(portable.get()), nullptr);
    const double* own = resampler_wide_rows(designed.get());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shared);
    const uint32_t up = resampler_up_factor(designed.get());
    const uint32_t own_n = resampler_taps_per_phase(designed.get());
    const float* h = resampler_coefficients(designed.get());
    const uint32_t stride = up > 7 ? up / 7 : 1;
    for (uint32_t p = 0; p < up; p += stride) {
        for (uint32_t j = 0; j < own_n; ++j) {
            ASSERT_EQ(own[p * own_n + (own_n - 1 - j)], static_cast<double>(h[p + j * up]))
                << p << " " << j;
        }
    }
}

TEST(Resampler, RefusesOversizedDesigns) {
    // 999997 / 999999 reduces to 499999 / 500000: K = 500000 would make about
    // 10 million coefficients.
    EXPECT_EQ(resampler_create(999999.0f, 999997.0f), nullptr);
    // The size depends on the larger of the two factors, K, so swapping the rates gives the same
    // 20 * 500000 + 1 coefficients and the same refusal.
    EXPECT_EQ(resampler_create(999997.0f, 999999.0f), nullptr);
    // 0.001 Hz up to 11025 Hz: L of about 11 million.
    EXPECT_EQ(resampler_create(0.001f, 11025.0f), nullptr);
    // 1000000 Hz down to 0.0001 Hz: M beyond 32 bits.
    EXPECT_EQ(resampler_create(1000000.0f, 0.0001f), nullptr);
    // Within the bound: 11025 / 999983 is approximated as 67 / 6077.
    ResamplerHandle near_top(999983.0f);
    // 67/6077 is within one millionth of the true ratio, and its prototype is only 20 * 6077 + 1 =
    // 121541 taps, so a rate close to the upper limit can still be served.
    ASSERT_NE(near_top.get(), nullptr);
    EXPECT_EQ(resampler_up_factor(near_top.get()), 67u);
    EXPECT_EQ(resampler_down_factor(near_top.get()), 6077u);
    uint64_t zeros = 0;
    uint64_t length = 0;
    // 20 * 419431 + 1 = 8388621, just past 2^23 = 8388608.
    EXPECT_FALSE(design_lowpass_size(1, 419431, &zeros, &length));  // 20K + 1 > 2^23
    EXPECT_FALSE(design_lowpass_size(0, 4, &zeros, &length));
    EXPECT_FALSE(design_lowpass_size(4, 0, &zeros, &length));
    EXPECT_TRUE(design_lowpass_size(1, 390000, &zeros, &length));
    // The prototype alone is 20 * 390000 + 1 = 7800001 taps; the bound has to hold for the padded
    // length as well.
    EXPECT_LE(length, MAX_RESAMPLER_TAPS);
    // A non-null start value, never dereferenced, and a count of 1 show that a refusal actively
    // writes null and 0. Callers can then detect it from the pointer alone.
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
        // Rates are passed as float in the interface. Integers up to 200000 are exact in a float,
        // so the cast loses nothing.
        const double ratio = 11025.0 / static_cast<double>(static_cast<float>(rate));
        int64_t up = 0;
        int64_t down = 0;
        uint64_t zeros = 0;
        uint64_t length = 0;
        // The order matters: the size check uses the factors that the approximation has just
        // written. At 1 Hz the ratio is 11025/1, a prototype of 220501 taps.
        if (!rational_approximation(ratio, &up, &down, ratio * 1e-6) ||
            !design_lowpass_size(static_cast<uint64_t>(up), static_cast<uint64_t>(down), &zeros,
                                 &length)) {
            // Refusals are counted, not asserted one by one, so a broken limit gives a single
            // total instead of up to 200000 messages.
            ++refused;
        }
    }
    EXPECT_EQ(refused, 0u);
}

}  // namespace
