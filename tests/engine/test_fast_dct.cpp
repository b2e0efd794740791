// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/fast_dct.h"
#include "engine/fast_dct_factors.h"
#include "engine_test_support.h"
#include "platform/memory.h"
#include "support/allocation_walk.h"
#include "support/portable_kernels.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct DctDeleter {
    void operator()(FastDct* dct) const { fast_dct_destroy(dct); }
};
using DctPtr = std::unique_ptr<FastDct, DctDeleter>;

// The transform written out step by step, the plain way: an explicit reorder
// through a copy, butterflies with groups innermost, an exchanging bit-reversal
// walk and the additions with t innermost. The fast version restructures every
// one of these loops and must give the same bits.
struct ReferenceDct {
    uint32_t log2_size;
    uint32_t size;
    std::vector<float> table;

    explicit ReferenceDct(uint32_t l) : log2_size(l), size(1u << l), table(size) {
        std::vector<float> t(size);
        const double g = 3.14159265358979 / (2.0 * size);
        for (uint32_t j = 0; j < size / 2; ++j)
            t[size / 2 + j] = static_cast<float>(4 * j + 1);
        for (uint32_t s = 1; s <= size / 4; s *= 2) {
            const uint32_t h = size / (2 * s);
            for (uint32_t j = 0; j < s; ++j)
                t[s + j] = static_cast<float>(h) * t[size / 2 + j];
        }
        for (uint32_t i = 1; i < size; ++i)
            table[i] = static_cast<float>(1.0 / (2.0 * std::cos(t[i] * g)));
        table[0] = 0.0f;
    }

    static std::vector<float> reorder(const std::vector<float>& p) {
        const size_t n = p.size();
        std::vector<float> out(n);
        for (size_t i = 0; i < n / 2; ++i) {
            out[i] = p[2 * i];
            out[n - 1 - i] = p[2 * i + 1];
        }
        return out;
    }

    void transform(std::vector<float>& p, bool scale) const {
        const uint32_t n = size;
        p = reorder(p);
        uint32_t half = n / 2, stride = n, groups = 1;
        for (uint32_t stage = 0; stage < log2_size; ++stage) {
            for (uint32_t i = 0; i < half; ++i) {
                const float c = table[half + i];
                for (uint32_t g = 0; g < groups; ++g) {
                    const float a = p[g * stride + i];
                    const float b = p[g * stride + half + i];
                    p[g * stride + i] =
                        static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
                    p[g * stride + half + i] =
                        static_cast<float>((static_cast<double>(a) - static_cast<double>(b)) * c);
                }
            }
            half /= 2;
            stride /= 2;
            groups *= 2;
        }
        if (n > 2) {
            uint32_t j = 0;
            for (uint32_t i = 0; i < n; ++i) {
                if (i < j)
                    std::swap(p[i], p[j]);
                uint32_t m = n / 2;
                while (m >= 1 && j >= m) {
                    j -= m;
                    m = (m + 1) / 2;
                }
                j += m;
            }
        }
        uint32_t e = 2, q = n / 4, h = n / 2;
        for (uint32_t stage = 1; stage < log2_size; ++stage) {
            for (uint32_t i = 0; i < q; ++i) {
                for (uint32_t t = 0; t + 1 < e; ++t)
                    p[q + i + t * h] += p[q + h + i + t * h];
            }
            e *= 2;
            q /= 2;
            h /= 2;
        }
        if (scale) {
            const float factor = static_cast<float>(2.0 / n);
            for (float& v : p)
                v *= factor;
        }
        p[0] = static_cast<float>(p[0] * (1.0 / std::sqrt(2.0)));
    }
};

std::vector<float> random_frame(uint32_t n, uint32_t seed, float amplitude) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
        v = value(random);
    return x;
}

using DctCreate = FastDct* (*)(uint32_t log2_size);

std::vector<float> fast(uint32_t l, std::vector<float> x, int32_t scale,
                        DctCreate create = fast_dct_create) {
    DctPtr dct(create(l));
    EXPECT_NE(dct, nullptr);
    fast_dct_transform(dct.get(), x.data(), scale);
    return x;
}

}  // namespace

TEST(FastDct, CreationRefusesSizesOutsideOneToTwentyThree) {
    EXPECT_EQ(fast_dct_create(0), nullptr);
    EXPECT_EQ(fast_dct_create(24), nullptr);
    DctPtr dct(fast_dct_create(1));
    ASSERT_NE(dct, nullptr);
    EXPECT_EQ(dct->size, 2u);
    EXPECT_EQ(dct->table[0], 0.0f);
    EXPECT_EQ(bits_of(dct->table[1]), bits_of(static_cast<float>(1.0 / std::sqrt(2.0))));
    fast_dct_destroy(nullptr);
    fast_dct_transform(nullptr, nullptr, 0);
}

TEST(FastDct, TableMatchesItsDefinition) {
    DctPtr dct(fast_dct_create(15));
    ASSERT_NE(dct, nullptr);
    const ReferenceDct reference(15);
    EXPECT_EQ(bits_of(std::vector<float>(dct->table, dct->table + dct->size)),
              bits_of(reference.table));
    // Entry s + j is 1 / (2 cos(pi (4j + 1) / 4s)), to single precision.
    for (uint32_t s = 1; s < dct->size; s *= 2) {
        for (uint32_t j = 0; j < s; j += (s > 64 ? s / 64 : 1)) {
            const double expected = 1.0 / (2.0 * std::cos(kPi * (4.0 * j + 1.0) / (4.0 * s)));
            EXPECT_NEAR(dct->table[s + j], expected, std::fabs(expected) * 1e-6) << s << " " << j;
        }
    }
}

// The preset size takes the constant tables and allocates only its scratch
// array; other sizes build their own.
TEST(FastDct, PresetSizeUsesTheConstantTables) {
    for (DctCreate create : {fast_dct_create, fast_dct_create_avx2, fast_dct_create_portable}) {
        DctPtr preset(create(FAST_DCT_PRESET_LOG2_SIZE));
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(preset->table, fast_dct_preset_factors());
        EXPECT_EQ(preset->wide_table, preset->widest ? fast_dct_preset_wide_factors() : nullptr);
        EXPECT_EQ(preset->owned_table, nullptr);
        DctPtr other(create(FAST_DCT_PRESET_LOG2_SIZE - 1));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->table, other->owned_table);
        // Only the AVX-512 loops read the factors in double.
        EXPECT_EQ(other->wide_table == nullptr, !other->widest);
    }
    walk_allocation_failures([](uint64_t fail_at) {
        FastDct* dct = fast_dct_create(FAST_DCT_PRESET_LOG2_SIZE);
        EXPECT_EQ(dct == nullptr, fail_at != 0);
        fast_dct_destroy(dct);
    });
}

// The factors as the compiler evaluated them for the preset size, and as the
// factor function gives them for other sizes, are the run-time steps' bits.
TEST(FastDct, ConstantTablesHoldTheDefinedFactors) {
    const ReferenceDct preset(FAST_DCT_PRESET_LOG2_SIZE);
    const float* factors = fast_dct_preset_factors();
    const double* wide = fast_dct_preset_wide_factors();
    EXPECT_EQ(bits_of(std::vector<float>(factors, factors + FAST_DCT_PRESET_SIZE)),
              bits_of(preset.table));
    for (uint32_t i = 0; i < FAST_DCT_PRESET_SIZE; ++i) {
        ASSERT_EQ(wide[i], static_cast<double>(factors[i])) << i;
    }
    for (uint32_t l = 1; l <= 13; ++l) {
        const ReferenceDct reference(l);
        for (uint32_t i = 1; i < reference.size; ++i) {
            ASSERT_EQ(bits_of(fast_dct_factor(i, l)), bits_of(reference.table[i]))
                << "L = " << l << " entry " << i;
        }
    }
}

TEST(FastDct, ReorderPutsEvenIndicesFirstAndOddOnesReversed) {
    const std::vector<float> x{0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ReferenceDct::reorder(x), (std::vector<float>{0, 2, 4, 6, 7, 5, 3, 1}));
}

namespace {
bool processor_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processor_has_avx512() {
#if defined(__x86_64__) && defined(__GNUC__)
    return processor_has_avx2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}
}  // namespace

TEST(FastDct, WideLoopsOnlyWhereTheProcessorHasThem) {
    DctPtr detected(fast_dct_create(15));
    DctPtr avx2(fast_dct_create_avx2(15));
    DctPtr portable(fast_dct_create_portable(15));
    ASSERT_NE(detected, nullptr);
    ASSERT_NE(avx2, nullptr);
    ASSERT_NE(portable, nullptr);
    EXPECT_EQ(detected->wide, processor_has_avx2());
    EXPECT_EQ(detected->widest, processor_has_avx512());
    EXPECT_EQ(avx2->wide, processor_has_avx2());
    EXPECT_FALSE(avx2->widest);
    EXPECT_FALSE(portable->wide);
    EXPECT_FALSE(portable->widest);
    // A thread that forbids the wide kernels gets the portable loops from
    // every creation, as the 32-bit builds do, until it allows them again.
    ASSERT_TRUE(kernel_test_hooks_available());
    {
        const KernelChoiceScope kernels(true);
        DctPtr forced(fast_dct_create(15));
        DctPtr other_size(fast_dct_create(12));
        ASSERT_NE(forced, nullptr);
        ASSERT_NE(other_size, nullptr);
        EXPECT_FALSE(forced->wide);
        EXPECT_FALSE(other_size->wide);
    }
    DctPtr again(fast_dct_create(15));
    EXPECT_EQ(again->wide, processor_has_avx2());
}

// Both the loops picked for this processor and the portable ones, on frames
// of every size and on values of very different magnitudes, where a
// difference rounded other than once in double would show.
TEST(FastDct, BothPathsGiveTheStepByStepBits) {
    for (uint32_t l = 1; l <= 15; ++l) {
        const ReferenceDct reference(l);
        std::vector<float> x = random_frame(1u << l, 31 * l, 1.0f);
        for (size_t i = 0; i < x.size(); ++i) {
            const float scales[] = {1.0f, 3e-9f, 7e8f, 1e-39f, 65535.0f, 1e30f};
            x[i] *= scales[(i * 5 + i / 7) % 6];
        }
        for (int32_t scale = 0; scale <= 1; ++scale) {
            std::vector<float> expected = x;
            reference.transform(expected, scale != 0);
            EXPECT_EQ(bits_of(fast(l, x, scale, fast_dct_create)), bits_of(expected))
                << "detected, L = " << l << " scale " << scale;
            EXPECT_EQ(bits_of(fast(l, x, scale, fast_dct_create_avx2)), bits_of(expected))
                << "AVX2 at most, L = " << l << " scale " << scale;
            EXPECT_EQ(bits_of(fast(l, x, scale, fast_dct_create_portable)), bits_of(expected))
                << "portable, L = " << l << " scale " << scale;
        }
    }
}

TEST(FastDct, SameBitsAsTheStepByStepTransform) {
    for (uint32_t l = 1; l <= 15; ++l) {
        const ReferenceDct reference(l);
        for (int32_t scale = 0; scale <= 1; ++scale) {
            const std::vector<float> x =
                random_frame(1u << l, 7 * l + static_cast<uint32_t>(scale), 1.0f);
            std::vector<float> expected = x;
            reference.transform(expected, scale != 0);
            EXPECT_EQ(bits_of(fast(l, x, scale)), bits_of(expected))
                << "L = " << l << " scale " << scale;
        }
    }
    // Sample-scale values (as with equalisation off) and a frame of silence.
    const ReferenceDct reference(15);
    for (float amplitude : {65536.0f, 0.0f}) {
        const std::vector<float> x = random_frame(32768, 99, amplitude);
        std::vector<float> expected = x;
        reference.transform(expected, false);
        EXPECT_EQ(bits_of(fast(15, x, 0)), bits_of(expected)) << amplitude;
    }
}

// Against the direct O(N^2) sum in double: the fast transform's only
// roundings are the single table and single stage values, so the error stays
// a small multiple of single precision times the coefficients' scale.
TEST(FastDct, AgreesWithTheDirectSum) {
    for (uint32_t l = 1; l <= 10; ++l) {
        const uint32_t n = 1u << l;
        const std::vector<float> x = random_frame(n, l, 1.0f);
        const std::vector<float> p = fast(l, x, 0);
        double worst = 0.0;
        for (uint32_t k = 0; k < n; ++k) {
            double sum = 0.0;
            for (uint32_t i = 0; i < n; ++i)
                sum += x[i] * std::cos(kPi * (2.0 * i + 1.0) * k / (2.0 * n));
            if (k == 0)
                sum *= std::sqrt(0.5);
            worst = std::max(worst, std::fabs(p[k] - sum));
        }
        // Tolerance: 2^-20 per unit of N (coefficients of a unit-range frame reach N).
        EXPECT_LE(worst, n / 1048576.0) << "N = " << n;
    }
}

TEST(FastDct, Examples) {
    // N = 2: sum and difference over sqrt(2).
    const std::vector<float> two = fast(1, {3.0f, 1.0f}, 0);
    EXPECT_FLOAT_EQ(two[0], static_cast<float>(4.0 / std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(two[1], static_cast<float>(2.0 / std::sqrt(2.0)));

    const uint32_t l = 10, n = 1u << l;
    // A constant c: only coefficient 0, N c sqrt(1/2) (c sqrt(2) scaled).
    const float c = 0.75f;
    for (int32_t scale = 0; scale <= 1; ++scale) {
        const std::vector<float> p = fast(l, std::vector<float>(n, c), scale);
        EXPECT_NEAR(p[0], scale ? c * std::sqrt(2.0) : n * c * std::sqrt(0.5), 1e-3);
        for (uint32_t k = 1; k < n; ++k)
            ASSERT_NEAR(p[k], 0.0, 1e-3) << k;
    }
    // A single cosine of index k0: N/2 there (1 scaled), 0 elsewhere.
    for (uint32_t k0 : {1u, 37u, 512u, n - 1}) {
        std::vector<float> x(n);
        for (uint32_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(std::cos(kPi * (2.0 * i + 1.0) * k0 / (2.0 * n)));
        for (int32_t scale = 0; scale <= 1; ++scale) {
            const std::vector<float> p = fast(l, x, scale);
            const double peak = scale ? 1.0 : n / 2.0;
            for (uint32_t k = 0; k < n; ++k) {
                ASSERT_NEAR(p[k], k == k0 ? peak : 0.0, peak * 1e-4) << "k0 " << k0 << " k " << k;
            }
        }
    }
}

TEST(FastDct, CreationOutOfStorageLeavesNothing) {
    walk_allocation_failures([](uint64_t fail_at) {
        FastDct* dct = fast_dct_create(12);
        EXPECT_EQ(dct == nullptr, fail_at != 0);
        fast_dct_destroy(dct);
    });
}
