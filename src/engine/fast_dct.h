// SPDX-License-Identifier: Apache-2.0
// In-place DCT-II of 2^L single-precision values by recursive even/odd
// decomposition, with the butterfly factors tabulated once at creation (for
// the default size, once while compiling).
#pragma once

#include <cstdint>

// Largest size exponent: the table is built from integers below 2N that must
// stay exact in single precision, so N may not exceed 2^23.
inline constexpr uint32_t FAST_DCT_MAX_LOG2_SIZE = 23;

struct FastDct {
    uint32_t log2_size;        // L, 1 ... FAST_DCT_MAX_LOG2_SIZE
    uint32_t size;             // N = 2^L
    const float* table;        // N butterfly factors; entry s + j serves blocks of 2s values
    float* scratch;            // owned, N values: the reordered input and the butterfly stages
    bool wide;                 // the AVX2 loops, picked at creation where the processor has them
    bool widest;               // with `wide`: the AVX-512 loops too, where the processor has them
    const double* wide_table;  // with `widest`: the N factors widened to double
    float* owned_table;        // the block holding both tables, or null when they are the
                               // constant ones of the preset size (engine/fast_dct_factors.h)
};

// A transform of 2^log2_size values, or null when log2_size is 0 or above
// FAST_DCT_MAX_LOG2_SIZE, or storage runs out.
FastDct* fast_dct_create(uint32_t log2_size);

// As fast_dct_create, but never with the AVX2 or AVX-512 loops; the outputs
// are the same bits. For tests and benchmarks that compare them.
FastDct* fast_dct_create_portable(uint32_t log2_size);

// As fast_dct_create, with the AVX2 loops where the processor has them but
// never the AVX-512 ones. For tests and benchmarks.
FastDct* fast_dct_create_avx2(uint32_t log2_size);

// Releases the table and the record; null is allowed.
void fast_dct_destroy(FastDct* dct);

// Replaces the N values by their DCT-II, sum over n of x[n] cos(pi (2n + 1) k / 2N),
// with coefficient 0 multiplied by sqrt(1/2) and, when `scale` is non-zero,
// every coefficient by 2/N. Does nothing when either pointer is null.
// The transform uses the object's scratch array, so one object serves one
// transform at a time.
void fast_dct_transform(FastDct* dct, float* values, int32_t scale);
