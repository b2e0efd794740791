// SPDX-License-Identifier: Apache-2.0
// Shared helpers of the engine tests: configurations, byte blocks, bit views.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/fingerprint_state.h"
#include "engine/sig_config.h"
#include "support/bit_views.h"
#include "support/music_like_pcm.h"

// Supplies the engine tests with owned configurations and states, and with the byte blocks they
// feed in or read back. The deleters pair each create call with its destroy call, so a test can
// leave at any point. Blocks are built from little-endian 32-bit words, whatever the byte order of
// the machine.
struct SigConfigDeleter {
    void operator()(SigConfig* config) const { sig_config_destroy(config); }
};
using ConfigPtr = std::unique_ptr<SigConfig, SigConfigDeleter>;

// The default configuration (the record's own allocation).
struct StateDeleter {
    void operator()(FingerprintState* state) const { fingerprint_state_destroy(state); }
};
using StatePtr = std::unique_ptr<FingerprintState, StateDeleter>;

inline StatePtr make_state(const SigConfig* config) {
    StatePtr state(fingerprint_state_create(config));
    EXPECT_NE(state, nullptr);
    return state;
}

inline ConfigPtr default_config() {
    ConfigPtr config(sig_config_create());
    EXPECT_NE(config, nullptr);
    return config;
}

inline ConfigPtr config_with_bands(std::vector<float> bands) {
    ConfigPtr config = default_config();
    // The count passed is that of the edge values, two per band: a single band from 0 to 1 Hz is
    // passed as 2.
    EXPECT_TRUE(
        sig_config_set_bands(config.get(), bands.data(), static_cast<uint32_t>(bands.size())));
    return config;
}

inline void put_le32(std::vector<uint8_t>& out, uint32_t value) {
    // The lowest byte goes first, so 0x01020304 is stored as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

inline uint32_t get_le32(const uint8_t* in) {
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
           (uint32_t{in[3]} << 24);
}

inline int16_t get_le16(const uint8_t* in) {
    // The bytes are joined as unsigned and only then read as signed, so FE FF gives -2.
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

// A state Raw block: version, bands, frames, then (energy, rms) per band and frame.
// values[f][i] gives the pair of band i in frame f.
struct BandPair {
    float energy;
    float rms;
};
inline std::vector<uint8_t> state_raw_block(uint32_t bands,
                                            const std::vector<std::vector<BandPair>>& frames,
                                            uint32_t version = 1) {
    std::vector<uint8_t> block;
    put_le32(block, version);
    put_le32(block, bands);
    put_le32(block, static_cast<uint32_t>(frames.size()));
    // All frames of one band come before the next band, so the pair of band i in frame f starts at
    // byte 12 + 8 * (i * frames + f). With 3 frames, band 1 starts at byte 36. Every frame must
    // hold at least `bands` pairs, while no frames at all leave just the 12-byte header.
    for (uint32_t i = 0; i < bands; ++i) {
        for (const auto& frame : frames) {
            put_le32(block, bits_of(frame[i].energy));
            put_le32(block, bits_of(frame[i].rms));
        }
    }
    return block;
}
