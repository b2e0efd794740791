// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/histogram_equalise.h"
#include "engine_test_support.h"

namespace {

using Equalise = void (*)(const float*, uint32_t, const float*, uint32_t, float*, uint32_t,
                          uint32_t*, uint32_t, float*);

// The loops picked for this processor, the AVX2 ones (where the processor
// has them) and the portable ones.
constexpr Equalise kPaths[] = {histogram_equalise, histogram_equalise_avx2,
                               histogram_equalise_portable};

// Equalises a frame held in one span, or in two split at `split`.
std::vector<float> equalise(const std::vector<float>& frame, uint32_t bins, uint32_t split = 0,
                            Equalise path = histogram_equalise) {
    const uint32_t n = static_cast<uint32_t>(frame.size());
    std::vector<float> out(n, -7.0f);
    std::vector<uint32_t> counts(HISTOGRAM_COUNTER_SETS * bins, 12345);
    std::vector<float> cumulative(bins, -3.0f);
    const uint32_t first = split == 0 ? n : split;
    path(frame.data(), first, frame.data() + first, n - first, out.data(), n, counts.data(), bins,
         cumulative.data());
    return out;
}

// The steps written out plainly, with a separate bin array.
std::vector<float> reference_equalise(const std::vector<float>& v, uint32_t k) {
    const size_t n = v.size();
    float lo = 1000000.0f, hi = -1000000.0f;
    for (float x : v) {
        if (x < lo)
            lo = x;
        if (x > hi)
            hi = x;
    }
    const float scale = static_cast<float>((k - 1.0) / (static_cast<double>(hi) - lo));
    std::vector<uint32_t> bin(n), count(k);
    for (size_t p = 0; p < n; ++p) {
        const double b = (static_cast<double>(v[p]) - lo) * static_cast<double>(scale);
        bin[p] = hi == lo ? 0 : std::min<uint32_t>(static_cast<uint32_t>(b), k - 1);
        ++count[bin[p]];
    }
    std::vector<float> c(k);
    std::vector<double> f(k);
    for (uint32_t i = 0; i < k; ++i) {
        f[i] = static_cast<double>(count[i]) / static_cast<double>(n) + (i == 0 ? 0.0 : c[i - 1]);
        c[i] = static_cast<float>(f[i]);
    }
    double mean = 0.0;
    for (uint32_t i = 0; i < k; ++i)
        mean += count[i] * f[i];
    const float m = static_cast<float>(mean / static_cast<double>(n));
    for (float& x : c)
        x -= m;
    std::vector<float> out(n);
    for (size_t p = 0; p < n; ++p)
        out[p] = c[bin[p]];
    return out;
}

}  // namespace

TEST(HistogramEqualise, Examples) {
    struct Case {
        const char* name;
        std::vector<float> frame;
        uint32_t bins;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"two bins", {0, 4, 0, 4}, 2, {-0.25f, 0.25f, -0.25f, 0.25f}},
        {"one bin", {0, 4, -3, 9}, 1, {0, 0, 0, 0}},
        {"all equal", {5, 5, 5, 5}, 256, {0, 0, 0, 0}},
        {"digital silence", std::vector<float>(4096, 0.0f), 256, std::vector<float>(4096, 0.0f)},
        {"all equal, above 10^6", {2e6f, 2e6f}, 256, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalise(c.frame, c.bins), c.expected) << c.name;
    }
}

TEST(HistogramEqualise, LevelDoesNotMatterButTheExtremeClampDoes) {
    std::vector<float> frame = {-300, 20, 1000, 7, 7, -1, 450, 999};
    std::vector<float> doubled;
    for (float v : frame)
        doubled.push_back(2 * v);
    EXPECT_EQ(equalise(frame, 4), equalise(doubled, 4));
    // Above 10^6 the range starts at 10^6, not at the frame's minimum: with 4
    // bins 1e6 + {300, 310, 320, 330} fall in bins 2, 2, 2, 3, whereas
    // {300, 310, 320, 330} fall in 0, 1, 2, 3.
    const std::vector<float> high = {1000300, 1000310, 1000320, 1000330};
    const std::vector<float> low = {300, 310, 320, 330};
    EXPECT_EQ(equalise(high, 4), reference_equalise(high, 4));
    EXPECT_NE(equalise(high, 4), equalise(low, 4));
}

TEST(HistogramEqualise, SameBitsAsThePlainStepsForAnySplit) {
    std::mt19937 random(5);
    std::normal_distribution<float> value(0.0f, 8000.0f);
    for (uint32_t bins : {2u, 256u, 65536u}) {
        std::vector<float> frame(32768);
        for (float& v : frame)
            v = std::round(value(random));
        const std::vector<uint32_t> expected = bits_of(reference_equalise(frame, bins));
        for (uint32_t split : {0u, 1u, 11264u, 32759u}) {
            for (Equalise path : kPaths) {
                EXPECT_EQ(bits_of(equalise(frame, bins, split, path)), expected)
                    << bins << " split " << split
                    << (path == histogram_equalise ? "" : " not the picked loops");
            }
        }
    }
}

TEST(HistogramEqualise, MeanUsesTheFractionsBeforeTheirRounding) {
    // Here the mean of the unrounded fractions (0.910000026 in single) and of
    // the stored ones (0.909999967) differ.
    const std::vector<float> frame = {8, 9, 6, 3, 3, 0, 2, 1, 2, 6};
    const std::vector<float> out = equalise(frame, 2);
    EXPECT_EQ(bits_of(out), bits_of(reference_equalise(frame, 2)));
    const float stored = static_cast<float>(0.9);  // C[0]: 9 of 10 values in bin 0
    EXPECT_EQ(bits_of(out[5]), bits_of(stored - 0.910000026f));
}

TEST(HistogramEqualise, ValuesThatAreNotNumbersGoToTheFirstBin) {
    // Never made by the pipeline, but they must not reach an undefined
    // conversion: such a value is left out of the extremes and counted in
    // bin 0, exactly like a copy of the frame's minimum.
    // Long enough for the widest loops, with a value not a number in a
    // whole vector and in the tail.
    std::vector<float> frame;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (float v : {5.0f, 1.0f, 9.0f, 3.0f, 7.0f, 2.0f, 8.0f, 4.0f, 6.0f, 11.0f, 10.0f}) {
            frame.push_back(v + static_cast<float>(repeat));
        }
    }
    std::vector<float> with_minimum = frame;
    for (size_t at : {size_t{9}, size_t{20}, frame.size() - 1}) {
        frame[at] = std::nanf("");
        with_minimum[at] = 1.0f;
    }
    const std::vector<uint32_t> expected = bits_of(reference_equalise(with_minimum, 4));
    for (Equalise path : kPaths) {
        EXPECT_EQ(bits_of(equalise(frame, 4, 0, path)), expected);
        EXPECT_EQ(bits_of(equalise(frame, 4, 5, path)), expected);
    }
}

TEST(HistogramEqualise, ShortSpansFillTheRestWithZero) {
    const std::vector<float> frame = {1, 2};
    std::vector<float> out(4, 9.0f);
    std::vector<uint32_t> counts(HISTOGRAM_COUNTER_SETS * 2);
    std::vector<float> cumulative(2);
    histogram_equalise(frame.data(), 2, nullptr, 5, out.data(), 4, counts.data(), 2,
                       cumulative.data());
    // Counts 1 and 1 over N = 4: C = 0.25, 0.5; mean (0.25 + 0.5) / 4.
    const float mean = static_cast<float>(0.75 / 4.0);
    EXPECT_EQ(out, (std::vector<float>{0.25f - mean, 0.5f - mean, 0.0f, 0.0f}));
}

// Every loop against the portable one on frames of many lengths (around each
// vector width and batch, so every tail is taken), split anywhere, with bin
// counts from 1 to the largest and values of every kind the stage sees: both
// zeros, the largest and smallest magnitudes, values beyond the starting
// extremes and frames of only two values.
TEST(HistogramEqualise, EveryLoopGivesThePortableBits) {
    struct Values {
        const char* name;
        std::vector<float> pool;  // values drawn from, else random ones
    };
    const std::vector<Values> kinds = {
        {"random", {}},
        {"both zeros", {0.0f, -0.0f, 0.0f, -0.0f, 1.0f}},
        {"zeros only", {-0.0f, 0.0f}},
        {"extreme magnitudes", {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, 0.0f}},
        {"beyond the starting extremes", {2e6f, 3e6f, -5e6f, 1000001.0f, 999999.0f}},
        {"two values", {-1.5f, 7.25f}},
        {"tiny range", {1.0f, std::nextafter(1.0f, 2.0f)}},
    };
    const uint32_t lengths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 255, 256, 257, 263, 4099, 32768};
    const uint32_t bin_counts[] = {1, 2, 3, 255, 256, 257, 65536};
    std::mt19937 random(29);
    std::normal_distribution<float> value(0.0f, 8000.0f);
    for (const Values& kind : kinds) {
        for (uint32_t n : lengths) {
            std::vector<float> frame(n);
            for (float& v : frame) {
                v = kind.pool.empty() ? value(random) : kind.pool[random() % kind.pool.size()];
            }
            for (uint32_t bins : bin_counts) {
                for (uint32_t split : {0u, n / 3, n - 1}) {
                    const std::vector<uint32_t> expected =
                        bits_of(equalise(frame, bins, split, histogram_equalise_portable));
                    for (Equalise path : {histogram_equalise, histogram_equalise_avx2}) {
                        ASSERT_EQ(bits_of(equalise(frame, bins, split, path)), expected)
                            << kind.name << ", " << n << " values, " << bins << " bins, split "
                            << split << (path == histogram_equalise ? "" : ", AVX2");
                    }
                }
            }
        }
    }
}
