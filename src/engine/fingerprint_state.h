// SPDX-License-Identifier: Apache-2.0
// The fingerprint state: analyses each completed frame (histogram
// equalisation, cosine transform, band energies) and keeps the per-frame
// results, oldest first, for the output blocks.
#pragma once

#include <cstdint>

#include "engine/fast_dct.h"
#include "engine/sig_config.h"
#include "platform/reason_text.h"
#include "platform/result_code.h"

// The frame list never grows beyond this many results (about 18 hours of audio
// at the default framing), even when FRAME_COUNT asks for no limit or more.
inline constexpr uint32_t FINGERPRINT_MAX_FRAMES = 65536;
// Nor beyond this many band results in all (frames x bands): 32 MiB of Raw
// values, so that the largest result document (about 43 MiB of Base64) fits
// comfortably in a 32-bit process. Up to 64 bands it is the frame cap that holds.
inline constexpr uint64_t FINGERPRINT_MAX_BAND_RESULTS = uint64_t{1} << 22;
// Band lists hold between these many values (one band to 1024 bands).
inline constexpr uint32_t FINGERPRINT_MIN_BAND_VALUES = 2;
inline constexpr uint32_t FINGERPRINT_MAX_BAND_VALUES = 2048;

// One frame result. energy and rms point into the same allocation as the record.
struct FrameBands {
    float* energy;     // per band: sum of the squared coefficients in the band
    float* rms;        // per band: sqrt(energy / number of coefficients in the band)
    FrameBands* next;  // the next newer result, or null
};

struct FingerprintState {
    uint32_t frame_offset;    // FRAME_OFFSET: completed frames left out at the start
    uint32_t frame_count;     // FRAME_COUNT: results wanted; 0 means no limit
    uint32_t scaling_factor;  // TRAD_SCALING_FACTOR
    uint32_t frames_to_skip;  // countdown from frame_offset
    uint32_t stored_frames;   // length of the list
    FrameBands* first_frame;  // oldest result, or null
    FrameBands** last_link;   // where the next result is attached
    uint32_t frame_capacity;  // most results the list holds: the frame and band-result caps
    uint32_t frame_samples;   // N
    float* work;              // N values: the frame, then its coefficients
    FastDct* dct;
    float bin_width;  // Hz per coefficient: SAMPLE_RATE / 2N
    uint32_t band_value_count;
    float* bands;             // copy of FREQ_BAND_LIST: (lower, upper) edges in Hz
    uint32_t band_count;      // B = band_value_count / 2
    uint32_t* band_low;       // per band: first coefficient, from the lower edge
    uint32_t* band_high;      // per band: last coefficient, from the upper edge
    uint32_t hist_bin_count;  // K; 0 switches equalisation off
    uint32_t* hist_bins;      // K counters (in HISTOGRAM_COUNTER_SETS sets), or null when K is 0
    float* hist_cumulative;   // K floats, or null when K is 0
    int16_t* output;          // 2B Traditional values
    int32_t output_valid;     // output matches the current list
};

// The refusal of a LOG2_FRAME_SAMPLES out of range, at the check and at creation.
inline constexpr ReasonText kReasonLog2FrameSamples =
    reason_text("LOG2_FRAME_SAMPLES must lie between 1 and ", FAST_DCT_MAX_LOG2_SIZE);

// Checks the settings the state is built from: LOG2_FRAME_SAMPLES in 1 ...
// FAST_DCT_MAX_LOG2_SIZE, HIST_EQ_BIN_COUNT in 0 ... HISTOGRAM_MAX_BIN_COUNT, and
// a band list of FINGERPRINT_MIN_BAND_VALUES ... FINGERPRINT_MAX_BAND_VALUES finite edges
// whose coefficient indices lie in 0 ... N - 1 with no band's lower index above
// its upper one. Returns RESULT_OK, or RESULT_BAD_ARGUMENT with a static
// sentence in *reason_out (when reason_out is not null). A LOG2_FRAME_SAMPLES
// of 0, or an analysis rate that is not a positive number, passes here: they
// leave nothing to be built, which creation reports as a failure.
ResultCode fingerprint_state_check_config(const SigConfig* config, const char** reason_out);

// The transform coefficients summed over all bands of the band list (each
// band's upper index minus its lower index plus one), for settings that pass
// fingerprint_state_check_config with a positive analysis rate and a
// LOG2_FRAME_SAMPLES of 1 or more; 0 otherwise.
uint64_t fingerprint_state_band_coefficients(const SigConfig* config);

// A new state for the settings, or null when they do not pass
// fingerprint_state_check_config or something cannot be built.
FingerprintState* fingerprint_state_create(const SigConfig* config);

// Releases the list, the arrays and the transform, then the state; null is allowed.
void fingerprint_state_destroy(FingerprintState* state);

// Drops every frame result and re-arms the FRAME_OFFSET countdown; null is allowed.
void fingerprint_state_reset(FingerprintState* state);

// Analyses one completed frame given as two spans, oldest value first (the
// second may be empty), unless it is still to be skipped or the list is full.
// Returns false when the frame's result could not get storage: the frame is
// then missing from the list, and the caller must say so rather than let a
// fingerprint of other audio pass for this one.
bool fingerprint_state_analyse_frame(FingerprintState* state, const float* first,
                                     uint32_t first_length, const float* second,
                                     uint32_t second_length);

// Measures the band energies and RMS values of the coefficients in `work` into `result`.
void fingerprint_state_measure_bands(const FingerprintState* state, FrameBands* result);

// The most results a list of `band_count` bands holds: FINGERPRINT_MAX_FRAMES,
// or fewer where FINGERPRINT_MAX_BAND_RESULTS binds.
uint32_t fingerprint_state_frame_capacity(uint32_t band_count);

// The number of results still accepted before the list is full.
uint32_t fingerprint_state_room(const FingerprintState* state);

// 1 when FRAME_COUNT results are stored, or the list is full (its capacity
// reached); 0 otherwise and for null.
int32_t fingerprint_state_is_complete(const FingerprintState* state);

// stored_frames; 0 for null.
uint32_t fingerprint_state_frame_count(const FingerprintState* state);

// A new frame result with room for `band_count` bands, unlinked, or null.
FrameBands* frame_bands_create(uint32_t band_count);

// Releases a result and every newer one linked after it; null is allowed.
void frame_bands_destroy_list(FrameBands* first);

// Appends a list of `count` results after the stored ones.
void fingerprint_state_append(FingerprintState* state, FrameBands* first, uint32_t count);
