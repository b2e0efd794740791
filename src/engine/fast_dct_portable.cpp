// SPDX-License-Identifier: Apache-2.0
// The portable loops of the fast DCT: the whole transform where no vector
// path exists, and the leftovers of the vector paths everywhere.
#include <cmath>
#include <cstddef>

#include "engine/fast_dct_stages.h"

// Computes the butterfly and addition stages of a DCT one value at a time, from an index the
// caller gives, so a vector loop can hand over wherever it stopped. PortablePath starts them at 0,
// and dct_run calls them in order: butterflies in dct->scratch, the bit-reversed copy back into
// values, the additions, then dct_finish. One table serves the stages, as the factors for a given
// half begin at table[half]. The first stage needs x and out apart, since it reads x from both
// ends while it writes out.
void dct_first_stage(const float* x, float* out, const float* table, uint32_t size, uint32_t from) {
    const uint32_t half = size / 2;
    const float* factors = table + half;
    for (uint32_t i = from; i < half; ++i) {
        const float a = x[2 * i];
        const float b = x[size - 1 - 2 * i];
        out[i] = a + b;
        out[half + i] = butterfly_difference(a, b, factors[i]);
    }
}

void dct_butterfly_rows(float* lower, float* upper, const float* factors, uint32_t from,
                        uint32_t half) {
    for (uint32_t i = from; i < half; ++i) {
        butterfly(lower + i, upper + i, factors[i]);
    }
}

void dct_stage_half2(float* p, const float* table, uint32_t size, uint32_t from) {
    for (uint32_t start = from; start < size; start += 4) {
        butterfly(p + start, p + start + 2, table[2]);
        butterfly(p + start + 1, p + start + 3, table[3]);
    }
}

void dct_stage_half1(float* p, const float* table, uint32_t size, uint32_t from) {
    for (uint32_t start = from; start < size; start += 2) {
        butterfly(p + start, p + start + 1, table[1]);
    }
}

void dct_add_rows(float* target, const float* source, uint32_t from, uint32_t q) {
    for (uint32_t i = from; i < q; ++i) {
        target[i] += source[i];
    }
}

// t must rise: block t reads the part of block t + 1 that the next turn overwrites. With q = 1 and
// e = 4 this gives p[1] += p[3], p[3] += p[5], p[5] += p[7]; the last block has no successor.
void dct_add_neighbours(float* p, uint32_t q, uint32_t e, uint32_t from) {
    const uint32_t h = 2 * q;
    for (uint32_t t = from; t + 1 < e; ++t) {
        float* target = p + q + static_cast<size_t>(t) * h;
        for (uint32_t i = 0; i < q; ++i) {
            target[i] += target[h + i];
        }
    }
}

// With scale set and N = 8, values[0] is multiplied by 0.25 and then by about 0.7071. The second
// product is formed in double and rounded once.
void dct_finish(float* values, uint32_t size, int32_t scale) {
    if (scale != 0) {
        const float factor = static_cast<float>(2.0 / static_cast<double>(size));
        for (uint32_t i = 0; i < size; ++i) {
            values[i] *= factor;
        }
    }
    values[0] = static_cast<float>(static_cast<double>(values[0]) * (1.0 / std::sqrt(2.0)));
}

namespace {

struct PortablePath {
    static void bit_reverse_copy(const float* in, float* out, const FastDct* dct) {
        dct_bit_reverse_copy(in, out, dct->size, dct->log2_size);
    }
    static void first_stage(const float* x, float* out, const FastDct* dct) {
        dct_first_stage(x, out, dct->table, dct->size, 0);
    }
    static void butterfly_stage(float* p, const FastDct* dct, uint32_t half) {
        // Blocks share their factors: for N = 16 and half = 4, those at 0 and 8 both use table[4]
        // to table[7].
        for (uint32_t start = 0; start < dct->size; start += 2 * half) {
            dct_butterfly_rows(p + start, p + start + half, dct->table + half, 0, half);
        }
    }
    static void stage_half2(float* p, const FastDct* dct) {
        dct_stage_half2(p, dct->table, dct->size, 0);
    }
    static void stage_half1(float* p, const FastDct* dct) {
        dct_stage_half1(p, dct->table, dct->size, 0);
    }
    static void add_rows(float* target, const float* source, uint32_t q) {
        dct_add_rows(target, source, 0, q);
    }
    static void add_neighbours(float* p, uint32_t q, uint32_t e) { dct_add_neighbours(p, q, e, 0); }
};

}  // namespace

void dct_transform_portable(const FastDct* dct, float* values, int32_t scale) {
    dct_run<PortablePath>(dct, values, scale);
}
