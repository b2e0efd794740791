// SPDX-License-Identifier: Apache-2.0
// The fast DCT's front door: the butterfly table built at creation, and the
// one place that picks the path a transform runs along.
#include "engine/fast_dct.h"

#include <cstddef>

#include "engine/fast_dct_stages.h"
#include "platform/memory.h"
#include "platform/trigonometry.h"

namespace {

// The angle unit is formed from this decimal rather than the library's pi so
// that every table entry comes from the same, documented rounding steps.
constexpr double kTablePi = 3.14159265358979;

// The AVX2 path where it is built and the processor has it.
bool use_wide_path([[maybe_unused]] bool allow_wide) {
#if defined(BRIVELSTONE_DCT_AVX2)
    return allow_wide && dct_processor_has_avx2();
#else
    return false;
#endif
}

// The butterfly factors: entry s + j serves blocks of 2s values. The scratch
// array holds the angle numerators while they are formed.
void fill_table(FastDct* dct) {
    const uint32_t size = dct->size;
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
        dct->table[i] = static_cast<float>(1.0 / (2.0 * trig_cos(static_cast<double>(t[i]) * g)));
    }
    dct->table[0] = 0.0f;
    if (dct->wide) {
        dct->wide_table = reinterpret_cast<double*>(dct->table + size);
        for (uint32_t i = 0; i < size; ++i) {
            dct->wide_table[i] = static_cast<double>(dct->table[i]);
        }
    }
}

FastDct* create_dct(uint32_t log2_size, bool allow_wide) {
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
    dct->wide = use_wide_path(allow_wide);
    // With the AVX2 loops the factors widened to double follow the table in
    // its block (4N bytes keep them 8-byte aligned).
    const size_t table_bytes =
        size_t{size} * sizeof(float) + (dct->wide ? size_t{size} * sizeof(double) : 0);
    dct->table = static_cast<float*>(mem_alloc(table_bytes));
    dct->wide_table = nullptr;
    dct->scratch = mem_alloc_n<float>(size);
    if (dct->table == nullptr || dct->scratch == nullptr) {
        fast_dct_destroy(dct);
        return nullptr;
    }
    fill_table(dct);
    return dct;
}

}  // namespace

FastDct* fast_dct_create(uint32_t log2_size) {
    return create_dct(log2_size, true);
}

FastDct* fast_dct_create_portable(uint32_t log2_size) {
    return create_dct(log2_size, false);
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
#if defined(BRIVELSTONE_DCT_AVX2)
    if (dct->wide && dct->size >= 16) {
        dct_transform_avx2(dct, values, scale);
        return;
    }
#endif
#if defined(BRIVELSTONE_DCT_SSE2)
    dct_transform_sse2(dct, values, scale);
#else
    dct_transform_portable(dct, values, scale);
#endif
}
