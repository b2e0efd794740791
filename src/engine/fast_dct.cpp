// SPDX-License-Identifier: Apache-2.0
// The fast DCT's front door: the butterfly table taken or built at creation,
// and the one place that picks the path a transform runs along.
#include "engine/fast_dct.h"

#include <cstddef>

#include "engine/fast_dct_factors.h"
#include "engine/fast_dct_stages.h"
#include "platform/kernel_choice.h"
#include "platform/memory.h"

namespace {

// The widest path the build, the caller and the processor allow.
enum class Width { portable, avx2, avx512 };

Width usable_width([[maybe_unused]] Width allowed) {
#if defined(BRIVELSTONE_DCT_AVX2)
    if (allowed == Width::portable || !wide_kernels_available(WideKernelSet::avx2)) {
        return Width::portable;
    }
    return allowed == Width::avx512 && wide_kernels_available(WideKernelSet::avx512_dq)
               ? Width::avx512
               : Width::avx2;
#else
    return Width::portable;
#endif
}

// The butterfly factors of a size other than the preset one, with their
// widened copy after them in the same block when the AVX-512 path runs (4N
// bytes keep the doubles 8-byte aligned); the AVX2 loops widen the single
// factors as they load them. False when storage runs out.
bool build_tables(FastDct* dct) {
    const uint32_t size = dct->size;
    const size_t bytes =
        size_t{size} * sizeof(float) + (dct->widest ? size_t{size} * sizeof(double) : 0);
    float* table = static_cast<float*>(mem_alloc(bytes));
    if (table == nullptr) {
        return false;
    }
    table[0] = 0.0f;
    for (uint32_t s = 1; s < size; s *= 2) {
        for (uint32_t j = 0; j < s; ++j) {
            table[s + j] = fast_dct_level_factor(s, j, dct->log2_size);
        }
    }
    dct->owned_table = table;
    dct->table = table;
    if (dct->widest) {
        double* wide = reinterpret_cast<double*>(table + size);
        for (uint32_t i = 0; i < size; ++i) {
            wide[i] = static_cast<double>(table[i]);
        }
        dct->wide_table = wide;
    }
    return true;
}

FastDct* create_dct(uint32_t log2_size, Width allowed) {
    if (log2_size == 0 || log2_size > FAST_DCT_MAX_LOG2_SIZE) {
        return nullptr;
    }
    FastDct* dct = mem_alloc_n<FastDct>(1);
    if (dct == nullptr) {
        return nullptr;
    }
    const Width width = usable_width(allowed);
    dct->log2_size = log2_size;
    dct->size = uint32_t{1} << log2_size;
    dct->wide = width != Width::portable;
    dct->widest = width == Width::avx512;
    dct->table = nullptr;
    dct->wide_table = nullptr;
    dct->owned_table = nullptr;
    dct->scratch = mem_alloc_n<float>(dct->size);
    if (dct->scratch == nullptr) {
        fast_dct_destroy(dct);
        return nullptr;
    }
    if (log2_size == FAST_DCT_PRESET_LOG2_SIZE) {
        dct->table = fast_dct_preset_factors();
        dct->wide_table = dct->widest ? fast_dct_preset_wide_factors() : nullptr;
    } else if (!build_tables(dct)) {
        fast_dct_destroy(dct);
        return nullptr;
    }
    return dct;
}

}  // namespace

FastDct* fast_dct_create(uint32_t log2_size) {
    return create_dct(log2_size, Width::avx512);
}

FastDct* fast_dct_create_portable(uint32_t log2_size) {
    return create_dct(log2_size, Width::portable);
}

FastDct* fast_dct_create_avx2(uint32_t log2_size) {
    return create_dct(log2_size, Width::avx2);
}

void fast_dct_destroy(FastDct* dct) {
    if (dct == nullptr) {
        return;
    }
    mem_free(dct->owned_table);
    mem_free(dct->scratch);
    mem_free(dct);
}

void fast_dct_transform(FastDct* dct, float* values, int32_t scale) {
    if (dct == nullptr || values == nullptr) {
        return;
    }
#if defined(BRIVELSTONE_DCT_AVX2)
    if (dct->widest && dct->size >= 32) {
        dct_transform_avx512(dct, values, scale);
        return;
    }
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
