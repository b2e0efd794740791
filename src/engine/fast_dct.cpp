#include "engine/fast_dct.h"

#include <cmath>
#include <cstddef>

#include "platform/memory.h"

namespace {

// The angle unit is formed from this decimal rather than the library's pi so
// that every table entry comes from the same, documented rounding steps.
constexpr double kTablePi = 3.14159265358979;

// The difference half of a butterfly: evaluated in double and rounded to
// single once, when stored. (The sum half, a + b, needs no such care: double
// has more than twice single's precision, so rounding the double sum to single
// gives exactly the single-precision sum.)
inline float butterfly_difference(float a, float b, float factor) {
    return static_cast<float>((static_cast<double>(a) - static_cast<double>(b)) *
                              static_cast<double>(factor));
}

// First butterfly stage fused with the even/odd reorder: the reordered array
// would hold x[2i] at i and x[N - 1 - 2i] at N/2 + i.
void first_stage(const float* x, float* out, const float* table, uint32_t size) {
    const uint32_t half = size / 2;
    const float* factors = table + half;
    for (uint32_t i = 0; i < half; ++i) {
        const float a = x[2 * i];
        const float b = x[size - 1 - 2 * i];
        out[i] = a + b;
        out[half + i] = butterfly_difference(a, b, factors[i]);
    }
}

// One later butterfly stage over blocks of 2 * half values.
void butterfly_stage(float* p, const float* table, uint32_t size, uint32_t half) {
    const float* factors = table + half;
    for (uint32_t start = 0; start < size; start += 2 * half) {
        float* lower = p + start;
        float* upper = lower + half;
        for (uint32_t i = 0; i < half; ++i) {
            const float a = lower[i];
            const float b = upper[i];
            lower[i] = a + b;
            upper[i] = butterfly_difference(a, b, factors[i]);
        }
    }
}

// out[reverse(i)] = in[i], reversing the L bits of each index.
void bit_reverse_copy(const float* in, float* out, uint32_t size) {
    uint32_t j = 0;
    for (uint32_t i = 0; i < size; ++i) {
        out[j] = in[i];
        // Increment j as a bit-reversed counter.
        uint32_t m = size >> 1;
        while (m != 0 && (j & m) != 0) {
            j ^= m;
            m >>= 1;
        }
        j |= m;
    }
}

// The recursive additions that complete the odd-indexed outputs. Within a
// stage every addition reads the old value of the element the next t updates,
// so running i inside t (contiguous, for vectorising) gives the same sums as
// the t-inside-i order.
void recursive_additions(float* p, uint32_t size, uint32_t log2_size) {
    uint32_t e = 2;
    uint32_t q = size / 4;
    uint32_t h = size / 2;
    for (uint32_t stage = 1; stage < log2_size; ++stage) {
        for (uint32_t t = 0; t + 1 < e; ++t) {
            float* target = p + q + static_cast<size_t>(t) * h;
            const float* source = target + h;
            for (uint32_t i = 0; i < q; ++i) {
                target[i] += source[i];
            }
        }
        e *= 2;
        q /= 2;
        h /= 2;
    }
}

}  // namespace

FastDct* fast_dct_create(uint32_t log2_size) {
    if (log2_size == 0 || log2_size > FAST_DCT_MAX_LOG2_SIZE) {
        return nullptr;
    }
    FastDct* dct = mem_alloc_n<FastDct>(1);
    if (dct == nullptr) {
        return nullptr;
    }
    const uint32_t size = uint32_t{1} << log2_size;
    dct->log2_size = log2_size;
    dct->size = size;
    dct->table = mem_alloc_n<float>(size);
    dct->scratch = mem_alloc_n<float>(size);
    if (dct->table == nullptr || dct->scratch == nullptr) {
        fast_dct_destroy(dct);
        return nullptr;
    }

    // The angle numerators as exact integers, level by level, in the scratch
    // array: t[N/2 + j] = 4j + 1, and each smaller level s scales them by N/2s.
    float* t = dct->scratch;
    const uint32_t half = size / 2;
    for (uint32_t j = 0; j < half; ++j) {
        t[half + j] = static_cast<float>(4 * j + 1);
    }
    for (uint32_t s = 1; s < half; s *= 2) {
        const float h = static_cast<float>(size / (2 * s));
        for (uint32_t j = 0; j < s; ++j) {
            t[s + j] = h * t[half + j];
        }
    }
    const double g = kTablePi / (2.0 * static_cast<double>(size));
    for (uint32_t i = 1; i < size; ++i) {
        dct->table[i] = static_cast<float>(1.0 / (2.0 * std::cos(static_cast<double>(t[i]) * g)));
    }
    dct->table[0] = 0.0f;
    return dct;
}

void fast_dct_destroy(FastDct* dct) {
    if (dct == nullptr) {
        return;
    }
    mem_free(dct->table);
    mem_free(dct->scratch);
    mem_free(dct);
}

void fast_dct_transform(FastDct* dct, float* values, int32_t scale) {
    if (dct == nullptr || values == nullptr) {
        return;
    }
    const uint32_t size = dct->size;
    float* work = dct->scratch;
    first_stage(values, work, dct->table, size);
    for (uint32_t half = size / 4; half >= 1; half /= 2) {
        butterfly_stage(work, dct->table, size, half);
    }
    bit_reverse_copy(work, values, size);
    recursive_additions(values, size, dct->log2_size);
    if (scale != 0) {
        const float factor = static_cast<float>(2.0 / static_cast<double>(size));
        for (uint32_t i = 0; i < size; ++i) {
            values[i] *= factor;
        }
    }
    values[0] = static_cast<float>(static_cast<double>(values[0]) * (1.0 / std::sqrt(2.0)));
}
