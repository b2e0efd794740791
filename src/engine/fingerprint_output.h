// SPDX-License-Identifier: Apache-2.0
// The blocks that leave the engine: the Traditional fingerprint (per band, its
// relative level and relative variation over the frames, as signed 16-bit
// values) and the Raw block of per-frame band values, which an engine also
// accepts as input. All multi-byte fields are little-endian and are read and
// written byte by byte, so blocks may sit at any address.
#pragma once

#include <cstdint>

#include "engine/fingerprint_state.h"
#include "platform/result_code.h"

// Version word of both the engine and the state Raw block.
inline constexpr uint32_t RAW_BLOCK_VERSION = 1;
inline constexpr uint32_t ENGINE_RAW_HEADER_BYTES = 8;  // version, skipped samples
inline constexpr uint32_t STATE_RAW_HEADER_BYTES = 12;  // version, bands, frames
inline constexpr uint32_t RAW_PAIR_BYTES = 8;           // energy, rms

// E(): the product truncated toward zero to a 64-bit integer, of which the low
// 16 bits are kept as a signed value (so 32768 becomes -32768). A product that
// is not finite or lies outside the 64-bit range gives 0.
int16_t traditional_value(double product);

// State level. Sizes are 4B for the Traditional block and 12 + 8Bn for the
// state Raw block (0 for null); writers return the bytes written or 0.
uint32_t fingerprint_state_traditional_size(const FingerprintState* state);
void fingerprint_state_compute_output(FingerprintState* state);
uint32_t fingerprint_state_write_traditional(FingerprintState* state, uint8_t* destination,
                                             uint32_t destination_size);
uint64_t fingerprint_state_raw_size(const FingerprintState* state);
uint32_t fingerprint_state_write_raw(const FingerprintState* state, uint8_t* destination,
                                     uint32_t destination_size);

// Checks the layout of a state Raw block without changing anything: version
// 1, the state's band count, and a length of exactly 12 + 8 B' n' bytes (in
// 64-bit).
bool fingerprint_state_raw_layout_is_valid(const FingerprintState* state, const uint8_t* bytes,
                                           uint32_t byte_count);

// For a block whose layout is valid: true when every energy and RMS value is
// a finite number at or above zero, as analysis makes them (sums of squares
// and their roots). Any other value (NaN, an infinity, a negative energy)
// would turn a whole half of the Traditional block into zeros.
bool fingerprint_state_raw_values_are_valid(const uint8_t* bytes, uint32_t byte_count);

// Both checks above: the block as fingerprint_state_add_raw takes it.
bool fingerprint_state_raw_is_valid(const FingerprintState* state, const uint8_t* bytes,
                                    uint32_t byte_count);

// Adds the frame results of a state Raw block, subject to the FRAME_OFFSET
// countdown and the frame limit; records that would be dropped are never
// built. 1 taken, 0 refused (the state is then unchanged).
int32_t fingerprint_state_add_raw(FingerprintState* state, const uint8_t* bytes,
                                  uint32_t byte_count);
