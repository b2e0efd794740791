// SPDX-License-Identifier: Apache-2.0
// Little-endian fields read and written byte by byte, so that blocks may sit
// at any address and mean the same on every processor.
#pragma once

#include <cstdint>
#include <cstring>

inline void put_le16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFFu);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void put_le32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFFu);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
    out[2] = static_cast<uint8_t>((value >> 16) & 0xFFu);
    out[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t get_le32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// A single-precision value as the 32 bits of its IEEE 754 form.
inline void put_le_float(uint8_t* out, float value) {
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value));
    std::memcpy(&bits, &value, sizeof(bits));
    put_le32(out, bits);
}

inline float get_le_float(const uint8_t* in) {
    const uint32_t bits = get_le32(in);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
