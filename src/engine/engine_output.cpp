// SPDX-License-Identifier: Apache-2.0
// The engine's output operations: the state's blocks with the millisecond figures.
#include "engine/engine_output.h"

#include <cstddef>

#include "engine/fingerprint_engine.h"
#include "platform/little_endian.h"

namespace {

// Milliseconds of `samples` analysis-rate samples, truncated; saturates
// rather than wrapping when the figure does not fit 32 bits.
uint32_t milliseconds(uint64_t samples, float analysis_rate) {
    const double ms = static_cast<double>(samples) * 1000.0 / static_cast<double>(analysis_rate);
    if (!(ms >= 0.0)) {
        return 0;
    }
    return ms >= 4294967296.0 ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// The span of analysis-rate samples from the start of the oldest stored frame
// to the end of the newest, in 64-bit.
uint64_t covered_samples(const FingerprintEngine* engine) {
    const uint32_t n = fingerprint_state_frame_count(engine->state);
    if (n == 0) {
        return 0;
    }
    return uint64_t{n - 1} * engine->frame_hop + engine->frame_samples;
}

void store_figures(const FingerprintEngine* engine, uint32_t* offset_ms, uint32_t* duration_ms) {
    if (offset_ms != nullptr) {
        *offset_ms = milliseconds(engine->skipped_samples, engine->analysis_rate);
    }
    if (duration_ms != nullptr) {
        *duration_ms = fingerprint_state_frame_count(engine->state) == 0
                           ? 0
                           : milliseconds(covered_samples(engine), engine->analysis_rate);
    }
}

uint64_t engine_raw_bytes(const FingerprintEngine* engine) {
    return ENGINE_RAW_HEADER_BYTES + fingerprint_state_raw_size(engine->state);
}

}  // namespace

ResultCode engine_traditional_size(const FingerprintEngine* engine, uint32_t* size_out) {
    if (engine == nullptr || size_out == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    *size_out = fingerprint_state_traditional_size(engine->state);
    return RESULT_OK;
}

ResultCode engine_write_traditional(FingerprintEngine* engine, uint8_t* destination,
                                    uint32_t destination_size, uint32_t* offset_ms,
                                    uint32_t* duration_ms) {
    if (engine == nullptr || destination == nullptr ||
        destination_size < fingerprint_state_traditional_size(engine->state)) {
        return RESULT_BAD_ARGUMENT;
    }
    // No stored frame, no fingerprint: with FRAME_COUNT 0 an all-zero block
    // would otherwise pass for one.
    if (fingerprint_state_frame_count(engine->state) == 0 ||
        (engine->frame_count != 0 && fingerprint_state_is_complete(engine->state) == 0)) {
        return RESULT_NOT_READY;
    }
    const uint32_t written =
        fingerprint_state_write_traditional(engine->state, destination, destination_size);
    store_figures(engine, offset_ms, duration_ms);
    return written != 0 ? RESULT_OK : RESULT_NOT_READY;
}

ResultCode engine_raw_size(const FingerprintEngine* engine, uint32_t* size_out) {
    if (engine == nullptr || size_out == nullptr) {
        return RESULT_BAD_ARGUMENT;
    }
    // At most 8 + 12 + 8 x 2^22 bytes under the band-result cap.
    const uint64_t size = engine_raw_bytes(engine);
    if (size > UINT32_MAX) {
        return RESULT_NOT_READY;
    }
    *size_out = static_cast<uint32_t>(size);
    return RESULT_OK;
}

ResultCode engine_write_raw(FingerprintEngine* engine, uint8_t* destination,
                            uint32_t destination_size, uint32_t* offset_ms, uint32_t* duration_ms) {
    if (engine == nullptr || destination == nullptr ||
        destination_size < engine_raw_bytes(engine)) {
        return RESULT_BAD_ARGUMENT;
    }
    put_le32(destination, RAW_BLOCK_VERSION);
    put_le32(destination + 4, engine->skipped_samples);
    const uint32_t written =
        fingerprint_state_write_raw(engine->state, destination + ENGINE_RAW_HEADER_BYTES,
                                    destination_size - ENGINE_RAW_HEADER_BYTES);
    if (written == 0) {
        if (offset_ms != nullptr) {
            *offset_ms = 0;
        }
        if (duration_ms != nullptr) {
            *duration_ms = 0;
        }
        return RESULT_NOT_READY;
    }
    store_figures(engine, offset_ms, duration_ms);
    return RESULT_OK;
}
