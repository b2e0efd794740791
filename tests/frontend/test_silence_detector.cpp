// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "frontend/silence_detector.h"
#include "support/allocation_walk.h"

namespace {

constexpr uint32_t DEFAULT_WIDTH = 128;
constexpr uint32_t DEFAULT_HEIGHT = 100;
constexpr int32_t DEFAULT_CLIP = 1000;

struct DetectorHandle {
    SilenceDetector* detector;
    DetectorHandle(uint32_t width = DEFAULT_WIDTH, uint32_t height = DEFAULT_HEIGHT,
                   int32_t clip = DEFAULT_CLIP)
        : detector(silence_detector_create(width, height, clip)) {}
    ~DetectorHandle() { silence_detector_destroy(detector); }
    DetectorHandle(const DetectorHandle&) = delete;
    DetectorHandle& operator=(const DetectorHandle&) = delete;
};

std::vector<float> steps(std::initializer_list<std::pair<uint32_t, float>> runs) {
    std::vector<float> samples;
    for (const auto& [length, value] : runs) {
        samples.insert(samples.end(), length, value);
    }
    return samples;
}

std::vector<float> impulse(float value) {
    std::vector<float> samples(1000, 0.0f);
    samples[500] = value;
    return samples;
}

std::vector<float> sine(double amplitude) {
    std::vector<float> samples(3000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * 3.141592653589793 * 440.0 *
                                                             static_cast<double>(i) / 11025.0));
    }
    return samples;
}

TEST(SilenceDetector, OnsetsOfSingleBlocks) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        uint32_t expected;
    };
    const Case cases[] = {
        {"zeros", steps({{1000, 0.0f}}), 1000},
        {"DC level", steps({{1000, 5000.0f}}), 1000},
        {"step", steps({{500, 0.0f}, {500, 5000.0f}}), 448},
        {"impulse 30000", impulse(30000.0f), 487},
        {"impulse 12032", impulse(12032.0f), 563},
        {"impulse 12031", impulse(12031.0f), 1000},
        {"sine 158", sine(158.0), 68},
        {"sine 157", sine(157.0), 3000},
        {"below one", steps({{300, 0.9f}, {300, -0.9f}, {300, 0.99f}}), 900},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        DetectorHandle d;
        ASSERT_NE(d.detector, nullptr);
        EXPECT_EQ(silence_detector_process(d.detector, c.samples.data(),
                                           static_cast<uint32_t>(c.samples.size())),
                  c.expected)
            << c.name;
    }
}

TEST(SilenceDetector, WindowSlidesAcrossBlocks) {
    DetectorHandle d;
    const std::vector<float> first = steps({{300, 0.0f}});
    const std::vector<float> second = steps({{40, 0.0f}, {100, 5000.0f}});
    EXPECT_EQ(silence_detector_process(d.detector, first.data(), 300), 300u);
    // Exceeded at index 52 of this block: not beyond half a window, so 0.
    EXPECT_EQ(silence_detector_process(d.detector, second.data(), 140), 0u);

    // The step example split anywhere gives the same onset, counted from its block.
    const std::vector<float> step = steps({{500, 0.0f}, {500, 5000.0f}});
    for (uint32_t split : {1u, 17u, 128u, 300u, 447u, 448u, 449u, 511u, 512u, 513u, 999u}) {
        DetectorHandle s;
        const uint32_t a = silence_detector_process(s.detector, step.data(), split);
        const uint32_t b = silence_detector_process(s.detector, step.data() + split, 1000 - split);
        if (split <= 512) {
            EXPECT_EQ(a, split) << split;
            EXPECT_EQ(b, split <= 448 ? 448 - split : 0) << split;
        } else {
            EXPECT_EQ(a, 448u) << split;
        }
    }
}

TEST(SilenceDetector, ResetPrimesAgainFromTheNextBlock) {
    DetectorHandle d;
    const std::vector<float> step = steps({{500, 0.0f}, {500, 5000.0f}});
    EXPECT_EQ(silence_detector_process(d.detector, step.data(), 1000), 448u);
    silence_detector_reset(d.detector);
    EXPECT_EQ(silence_detector_process(d.detector, step.data(), 1000), 448u);
    // Without the reset, a DC block after a step is no onset: the window
    // settles. With it, priming loads the DC level and it stays silence.
    silence_detector_reset(d.detector);
    const std::vector<float> dc = steps({{1000, 5000.0f}});
    EXPECT_EQ(silence_detector_process(d.detector, dc.data(), 1000), 1000u);
    // An empty first block primes with zeros; a DC level then is a step.
    silence_detector_reset(d.detector);
    EXPECT_EQ(silence_detector_process(d.detector, dc.data(), 0), 0u);
    EXPECT_EQ(silence_detector_process(d.detector, dc.data(), 1000), 0u);

    silence_detector_reset(nullptr);
    silence_detector_destroy(nullptr);
    EXPECT_EQ(silence_detector_process(nullptr, dc.data(), 1000), 1000u);
}

TEST(SilenceDetector, ThresholdAndClipSigns) {
    const std::vector<float> step = steps({{500, 0.0f}, {500, 5000.0f}});
    // A negative height from the configuration is a huge unsigned threshold.
    DetectorHandle never(DEFAULT_WIDTH, static_cast<uint32_t>(-5), DEFAULT_CLIP);
    EXPECT_EQ(silence_detector_process(never.detector, step.data(), 1000), 1000u);
    // A negative clip level caps every deviation at -1: once the deviation sum
    // reaches -W (index 127) the average -1, read as unsigned, exceeds any
    // threshold; the division toward zero keeps it at 0 before that.
    DetectorHandle always(DEFAULT_WIDTH, DEFAULT_HEIGHT, -1);
    EXPECT_EQ(silence_detector_process(always.detector, step.data(), 1000), 127u - 64u);
    // Threshold 0: any average above 0 starts the signal.
    DetectorHandle low(4, 0, DEFAULT_CLIP);
    const std::vector<float> tick = steps({{10, 0.0f}, {1, 4.0f}, {10, 0.0f}});
    EXPECT_EQ(silence_detector_process(low.detector, tick.data(), 21), 9u);
}

TEST(SilenceDetector, ExtremeSamplesSaturate) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Many huge samples: the sums would overflow 32 bits; values beyond the
    // int32 range saturate instead of being undefined.
    DetectorHandle d(1u << 20, DEFAULT_HEIGHT, INT32_MAX);
    ASSERT_NE(d.detector, nullptr);
    std::vector<float> huge(3u << 20, 3.0e9f);
    EXPECT_EQ(silence_detector_process(d.detector, huge.data(), static_cast<uint32_t>(huge.size())),
              static_cast<uint32_t>(huge.size()));  // a constant level, even saturated
    const std::vector<float> odd = {inf, -inf, nan, -3.0e38f, 3.0e38f, 0.0f};
    DetectorHandle e;
    const uint32_t result = silence_detector_process(e.detector, odd.data(), 6);
    EXPECT_LE(result, 6u);
    // Alternating extremes: deviations capped at the clip level make an onset.
    std::vector<float> swing(1000);
    for (size_t i = 0; i < swing.size(); ++i) {
        swing[i] = i % 2 == 0 ? 1.0e10f : -1.0e10f;
    }
    DetectorHandle f;
    EXPECT_EQ(silence_detector_process(f.detector, swing.data(), 1000), 0u);
}

// The detector's steps written out with plain integer divisions, for one block
// after priming, on samples that hold integers in the int32 range.
uint32_t reference_onset(uint32_t width, uint32_t threshold, int32_t clip,
                         const std::vector<float>& samples) {
    std::vector<int64_t> values(samples.begin(), samples.end());
    std::vector<int64_t> ring(width, 0);
    std::vector<int64_t> deviations(width, 0);
    int64_t sum = 0;
    int64_t deviation_sum = 0;
    for (uint32_t i = 0; i < width; ++i) {
        ring[i] = i < values.size() ? values[i] : 0;
        sum += ring[i];
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const size_t slot = i % width;
        sum += values[i] - ring[slot];
        ring[slot] = values[i];
        const int64_t deviation = std::min<int64_t>(std::llabs(values[i] - sum / width), clip);
        deviation_sum += deviation - deviations[slot];
        deviations[slot] = deviation;
        if (static_cast<uint32_t>(static_cast<int32_t>(deviation_sum / width)) > threshold) {
            return i > width / 2 ? static_cast<uint32_t>(i - width / 2) : 0;
        }
    }
    return static_cast<uint32_t>(values.size());
}

// Means of sums near multiples of the width, of both signs and up to the
// int32 range, and thresholds met exactly: every quotient as the division
// gives it, every onset at the same sample.
TEST(SilenceDetector, OnsetsMatchThePlainDivisions) {
    struct Settings {
        uint32_t width;
        uint32_t threshold;
        int32_t clip;
    };
    const Settings settings[] = {
        {128, 100, 1000},
        {3, 0, 5},
        {7, 2, 3},
        {1000, 99, 100},
        {128, 999, 1000},
        {5, 1000, 1000},
        {4096, 1u << 30, INT32_MAX},
        {128, 100, -1},
        {64, UINT32_MAX, 7},
        // A constant level has deviation 0 only with its exact mean.
        {3, 0, INT32_MAX},
        {1000, 0, INT32_MAX},
        {4096, 0, INT32_MAX},
        {128, 0, 3},
        // Over W - 1 zeros and one -2 the mean rounded toward zero is 0
        // (deviation sum 2); rounded down it would be -1 (deviation sum W).
        {8, 0, INT32_MAX},
        {6, 0, INT32_MAX}};
    std::vector<std::vector<int32_t>> signals;
    uint32_t seed = 3;
    for (int32_t scale : {1, 250, 1 << 20, INT32_MAX / 2}) {
        std::vector<int32_t> values(6000);
        for (size_t i = 0; i < values.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const int64_t wobble = static_cast<int64_t>(seed >> 28) - 8;  // -8 ... 7
            // Silence at first, then a swell: the onset lands inside the block.
            const int64_t level = i < 3000 ? 0 : static_cast<int64_t>(i - 3000) * scale / 3000;
            values[i] = static_cast<int32_t>(
                std::clamp<int64_t>((i % 2 == 0 ? level : -level) + wobble, INT32_MIN, INT32_MAX));
        }
        signals.push_back(values);
        signals.push_back(std::vector<int32_t>(5000, scale));  // a constant level
        signals.push_back(std::vector<int32_t>(5000, -scale - 12345));
    }
    for (uint32_t period : {8u, 6u}) {
        std::vector<int32_t> values(4000, 0);
        for (size_t i = period - 1; i < values.size(); i += period) {
            values[i] = -2;
        }
        signals.push_back(values);
    }
    for (const Settings& s : settings) {
        for (const std::vector<int32_t>& values : signals) {
            DetectorHandle d(s.width, s.threshold, s.clip);
            ASSERT_NE(d.detector, nullptr);
            const std::vector<float> samples(values.begin(), values.end());
            const uint32_t expected = reference_onset(s.width, s.threshold, s.clip, samples);
            EXPECT_EQ(silence_detector_process(d.detector, samples.data(),
                                               static_cast<uint32_t>(samples.size())),
                      expected)
                << s.width << " " << s.threshold << " " << s.clip << ", signal ending "
                << values.back();
        }
    }
}

TEST(SilenceDetector, RefusesWidthsAndLeavesNothingWhenStorageRunsOut) {
    EXPECT_EQ(silence_detector_create(0, DEFAULT_HEIGHT, DEFAULT_CLIP), nullptr);
    EXPECT_EQ(silence_detector_create((1u << 20) + 1, DEFAULT_HEIGHT, DEFAULT_CLIP), nullptr);
    EXPECT_EQ(silence_detector_create(UINT32_MAX, DEFAULT_HEIGHT, DEFAULT_CLIP), nullptr);
    for (uint32_t width : {1u, 128u, 1u << 20}) {
        const uint64_t count = walk_allocation_failures([&](uint64_t fail_at) {
            SilenceDetector* d = silence_detector_create(width, DEFAULT_HEIGHT, DEFAULT_CLIP);
            EXPECT_EQ(d == nullptr, fail_at != 0) << width << " failing " << fail_at;
            silence_detector_destroy(d);
        });
        EXPECT_EQ(count, 3u) << width;  // object and two rings
    }
    const uint64_t refused = walk_allocation_failures([](uint64_t) {
        EXPECT_EQ(silence_detector_create(0, DEFAULT_HEIGHT, DEFAULT_CLIP), nullptr);
    });
    EXPECT_EQ(refused, 0u);
}

TEST(SilenceDetector, WidthOneComparesEachSampleWithItself) {
    // W = 1: the mean is the sample, so nothing ever deviates.
    DetectorHandle d(1, 0, DEFAULT_CLIP);
    const std::vector<float> step = steps({{5, 0.0f}, {5, 9000.0f}, {5, -9000.0f}});
    EXPECT_EQ(silence_detector_process(d.detector, step.data(), 15), 15u);
}

}  // namespace

namespace {

TEST(SilenceDetector, SplitsAfterAFullFirstWindowFindTheSameOnset) {
    // Once primed with a full window, the state does not depend on the block
    // boundaries: the onset is the one-call onset, or the start of the block
    // in which the threshold is crossed, whichever is later.
    std::vector<float> signal(700, 0.0f);
    const std::vector<float> tone = sine(400.0);
    signal.insert(signal.end(), tone.begin(), tone.end());
    const auto total = static_cast<uint32_t>(signal.size());
    DetectorHandle whole;
    const uint32_t onset = silence_detector_process(whole.detector, signal.data(), total);
    ASSERT_LT(onset, total);
    ASSERT_GT(onset, 600u);
    for (uint32_t chunk : {1u, 2u, 3u, 5u, 7u, 17u, 511u, 997u, 4096u}) {
        DetectorHandle split;
        uint32_t start = 0;
        uint32_t found = total;
        bool first = true;
        while (start < total && found == total) {
            const uint32_t size =
                std::min(first ? std::max(chunk, DEFAULT_WIDTH) : chunk, total - start);
            first = false;
            const uint32_t skip =
                silence_detector_process(split.detector, signal.data() + start, size);
            if (skip < size) {
                found = start + skip;
                EXPECT_EQ(found, std::max(onset, start)) << chunk;
            }
            start += size;
        }
        EXPECT_LT(found, total) << chunk;
    }
}

}  // namespace
