// SPDX-License-Identifier: Apache-2.0
// The block conversion of float samples to 16-bit PCM gives exactly what
// the one-sample conversion gives, rounding, clipping and NaN included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "brivelstone/kit/pcm16.h"

namespace {

using brivelstone::kit::to_pcm16;

TEST(Pcm16, BlockConversionEqualsOneSampleConversion) {
    // Dividing by 32768 is exact in float, so 0.5, 1.5, 2.5, 32766.5 and -32767.5 lie exactly
    // halfway between two output values, and 32766.49 lies just below such a point. The others sit
    // at or beyond full scale, or are values that ordinary arithmetic treats specially.
    std::vector<float> samples = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  0.5f / 32768,
                                  -0.5f / 32768,
                                  1.5f / 32768,
                                  -1.5f / 32768,
                                  2.5f / 32768,
                                  32766.5f / 32768,
                                  32766.49f / 32768,
                                  -32767.5f / 32768,
                                  1.0001f,
                                  -1.0001f,
                                  1e30f,
                                  -1e30f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::denorm_min(),
                                  3.0f,
                                  -7.0f};
    std::mt19937 random(5);
    // The range goes past full scale on both sides, so about one sample in six has to be clipped.
    std::uniform_real_distribution<float> anywhere(-1.2f, 1.2f);
    for (int i = 0; i < 100000; ++i)
        samples.push_back(anywhere(random));
    std::vector<int16_t> block(samples.size());
    to_pcm16(samples.data(), samples.size(), block.data());
    // ASSERT stops at the first difference, which keeps a broken conversion from printing
    // thousands of failures.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(block[i], to_pcm16(samples[i])) << "sample " << samples[i];
    // The loop above would also pass if both conversions were wrong in the same way, so these
    // results are fixed by hand. Rounding halves away from zero would turn 2.5 into 3.
    EXPECT_EQ(to_pcm16(1.5f / 32768), 2);  // halves go to the even neighbour
    EXPECT_EQ(to_pcm16(2.5f / 32768), 2);
    EXPECT_EQ(to_pcm16(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
