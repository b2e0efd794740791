// SPDX-License-Identifier: Apache-2.0
// The fingerprint engine: PCM (or Raw blocks) in, frame results out. PCM is
// converted to mono floats, resampled to the analysis rate straight into a
// ring that holds one frame, stripped of its leading silence, and every
// completed frame is handed to the fingerprint state.
#pragma once

#include <cstdint>

#include "engine/fingerprint_output.h"
#include "engine/fingerprint_state.h"
#include "engine/sig_config.h"
#include "frontend/sample_conversion.h"
#include "platform/result_code.h"

struct Resampler;
struct SilenceDetector;

// Limits checked at creation: wider formats would make sizes wrap.
inline constexpr uint32_t ENGINE_MAX_CHANNELS = 65535;
inline constexpr uint64_t ENGINE_MAX_FRAME_BYTES = uint64_t{1} << 20;
// Analysis-rate samples probed by the signal-start estimate.
inline constexpr uint32_t ENGINE_PROBE_SAMPLES = 1024;

struct FingerprintEngine {
    uint32_t channels;
    uint32_t sample_rate;      // input rate, Hz
    uint32_t bits_per_sample;  // 8 and 16 are converted; others convert nothing
    uint32_t frame_bytes;      // bytes per sample frame, 1 ... 2^20
    float analysis_rate;       // SAMPLE_RATE; also the divisor of the millisecond figures
    Resampler* resampler;      // owned
    FingerprintState* state;   // owned
    uint32_t frame_count;      // FRAME_COUNT; 0 means no limit
    int32_t skip_active;       // non-zero while leading silence is dropped
    int32_t skip_initial_silence;
    uint32_t
        skipped_samples;  // analysis-rate samples dropped (or from the first Raw block); saturates
    SilenceDetector* silence_detector;  // owned
    float convert_buffer[MAX_CHUNK_FRAMES];
    uint32_t frame_samples;  // N
    uint32_t frame_start;    // ring index of the oldest sample of the frame being collected
    uint32_t write_pos;      // ring index of the next retained sample
    float* ring;             // owned, N samples
    uint32_t frame_hop;      // FRAME_SAMPLE_OFFSET, 1 ... N
};

// Builds an engine for the PCM format and settings (the configuration is only
// read). RESULT_BAD_ARGUMENT for a zero channel count, rate or sample size, a
// missing location, more than 65535 channels, a sample frame of 0 bytes or
// above 2^20, settings that would place a frame or a band outside its
// storage, or settings whose work per second of input (with this format's
// channels and rate) exceeds the budget of engine/analysis_budget.h; RESULT_NO_MEMORY when a part
// cannot be built (storage, rates the resampler refuses, a LOG2_FRAME_SAMPLES of 0, a
// MIN_SIGNAL_WIDTH the detector refuses). On any refusal *engine_out is null, nothing stays
// allocated, and *reason_out (when reason_out is not null) names the cause in a static English
// sentence.
ResultCode engine_create(uint32_t channels, uint32_t sample_rate, uint32_t bits_per_sample,
                         const SigConfig* config, FingerprintEngine** engine_out,
                         const char** reason_out);

// RESULT_BAD_ARGUMENT for null, else releases everything and RESULT_OK.
ResultCode engine_destroy(FingerprintEngine* engine);

// Back to collecting with no frame results. Always RESULT_OK (null is allowed).
ResultCode engine_reset(FingerprintEngine* engine);

// Feeds a block of whole PCM sample frames. RESULT_OK: taken, more wanted;
// RESULT_COMPLETE: the fingerprint is complete (the rest of the block is not
// used); RESULT_BAD_ARGUMENT: null, empty or not whole frames;
// RESULT_NO_MEMORY: a completed frame's result could not be stored (the rest
// of the block is not used; reset before relying on a fingerprint).
ResultCode engine_feed_pcm(FingerprintEngine* engine, const void* bytes, uint32_t byte_count);

// Feeds an engine Raw block. As engine_feed_pcm; a malformed block gives
// RESULT_BAD_ARGUMENT, and a block whose records cannot get storage
// RESULT_NO_MEMORY; neither changes anything.
ResultCode engine_feed_raw(FingerprintEngine* engine, const void* bytes, uint32_t byte_count);

// True when an engine Raw block is laid out as this engine reads it but
// holds a value that analysis never gives (see
// fingerprint_state_raw_values_are_valid), so a refusal can say which.
bool engine_raw_block_has_unusable_value(const FingerprintEngine* engine, const void* bytes,
                                         uint32_t byte_count);

// 1 when complete (with FRAME_COUNT 0: from the first stored frame on), else 0.
int32_t engine_is_complete(const FingerprintEngine* engine);

// The bytes at the start of a PCM block that are initial silence, probing at
// most 1024 analysis-rate samples with the engine's own resampler and detector.
ResultCode engine_estimate_signal_start(FingerprintEngine* engine, const void* bytes,
                                        uint32_t byte_count, uint32_t* offset_out);

// One pipeline step: converts and resamples input bytes into `destination`
// (room for `capacity` samples); reports the bytes the resampler took and the
// samples made. Input not taken must be offered again.
void engine_pipeline_step(FingerprintEngine* engine, const uint8_t* bytes, uint32_t byte_count,
                          float* destination, uint32_t capacity, uint32_t* bytes_taken,
                          uint32_t* made);
