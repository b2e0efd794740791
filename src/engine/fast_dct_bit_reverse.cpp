// SPDX-License-Identifier: Apache-2.0
// The bit-reversed copy between the butterfly stages and the additions.
#include <array>
#include <cstddef>

#include "engine/fast_dct_stages.h"

namespace {

// Bit reversal of the 8-bit numbers.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) {
            r |= ((i >> bit) & 1u) << (7 - bit);
        }
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}();

// `value` with its low `bits` bits in reverse order (1 <= bits <= 24).
inline uint32_t reverse_bits(uint32_t value, uint32_t bits) {
    const uint32_t reversed = (uint32_t{kReversedBytes[value & 0xFFu]} << 24) |
                              (uint32_t{kReversedBytes[(value >> 8) & 0xFFu]} << 16) |
                              (uint32_t{kReversedBytes[(value >> 16) & 0xFFu]} << 8);
    return reversed >> (32 - bits);
}

inline uint32_t reverse4(uint32_t value) {
    return uint32_t{kReversedBytes[value]} >> 4;
}

}  // namespace

uint32_t dct_reverse_bits(uint32_t value, uint32_t bits) {
    return reverse_bits(value, bits);
}

// out[reverse(i)] = in[i] over L-bit indices. Writing straight to the
// reversed index would touch a new cache line with every value, at a
// power-of-two stride that maps them all to a few cache sets. Instead the
// index is split as i = (a, b, c) with 4-bit a and c: reverse(i) =
// (reverse(c), reverse(b), reverse(a)), so each 16 x 16 tile of a fixed b is
// read as 16 runs of 16 values, transposed locally and written as 16 runs.
void dct_bit_reverse_copy(const float* in, float* out, uint32_t size, uint32_t log2_size) {
    if (log2_size < 8) {
        for (uint32_t i = 0; i < size; ++i) {
            out[kReversedBytes[i] >> (8 - log2_size)] = in[i];
        }
        return;
    }
    const uint32_t middle_bits = log2_size - 8;
    const uint32_t high_shift = log2_size - 4;
    float tile[16][16];
    for (uint32_t b = 0; b < (uint32_t{1} << middle_bits); ++b) {
        const uint32_t reversed_b = middle_bits == 0 ? 0 : reverse_bits(b, middle_bits);
        for (uint32_t a = 0; a < 16; ++a) {
            const float* run = in + ((static_cast<size_t>(a) << high_shift) | (b << 4));
            for (uint32_t c = 0; c < 16; ++c) {
                tile[c][reverse4(a)] = run[c];
            }
        }
        for (uint32_t c = 0; c < 16; ++c) {
            float* run =
                out + ((static_cast<size_t>(reverse4(c)) << high_shift) | (reversed_b << 4));
            for (uint32_t a = 0; a < 16; ++a) {
                run[a] = tile[c][a];
            }
        }
    }
}
