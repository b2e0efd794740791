// SPDX-License-Identifier: Apache-2.0
// Analysis settings of one signature generator: the built-in defaults,
// overridden by the BV_CONFIG keys of the host's configuration text.
#pragma once

#include <cstdint>

struct SigConfig {
    int32_t skip_initial_silence;   // SKIP_INITIAL_SILENCE: non-zero drops leading silence
    int32_t min_signal_width;       // MIN_SIGNAL_WIDTH: silence detector window, samples
    int32_t min_signal_height;      // MIN_SIGNAL_HEIGHT: onset threshold, sample units
    int32_t signal_clip_threshold;  // SIGNAL_CLIP_THRESHOLD: deviation cap, sample units
    int32_t hist_eq_bin_count;      // HIST_EQ_BIN_COUNT: 0 switches equalisation off
    float analysis_rate;            // SAMPLE_RATE: analysis rate in Hz
    int32_t log2_frame_samples;     // LOG2_FRAME_SAMPLES: frame length as a power of two
    int32_t frame_sample_offset;    // FRAME_SAMPLE_OFFSET: samples between frame starts
    uint32_t band_value_count;      // number of values in band_list
    float* band_list;               // FREQ_BAND_LIST: owned (lower, upper) edge pairs in Hz
    int32_t frame_count;            // FRAME_COUNT: frames wanted; 0 means no limit
    int32_t frame_offset;           // FRAME_OFFSET: leading frames passed over
    int32_t trad_scaling_factor;    // TRAD_SCALING_FACTOR: scale of the Traditional values
};

inline constexpr int32_t kDefaultSkipInitialSilence = 1;
inline constexpr int32_t kDefaultMinSignalWidth = 128;
inline constexpr int32_t kDefaultMinSignalHeight = 100;
inline constexpr int32_t kDefaultSignalClipThreshold = 1000;
inline constexpr int32_t kDefaultHistEqBinCount = 256;
inline constexpr float kDefaultAnalysisRate = 11025.0f;
inline constexpr int32_t kDefaultLog2FrameSamples = 15;  // 32768 samples, about 2.97 s
inline constexpr int32_t kDefaultFrameSampleOffset = 11264;
inline constexpr int32_t kDefaultFrameCount = 12;
inline constexpr int32_t kDefaultFrameOffset = 0;
inline constexpr int32_t kDefaultTradScalingFactor = 32768;

// The 15 default bands from 0 to 2700 Hz as (lower, upper) pairs; each edge is
// the single-precision float nearest its decimal.
inline constexpr uint32_t kDefaultBandValueCount = 30;
inline constexpr float kDefaultBandList[kDefaultBandValueCount] = {
    0.0f,    99.8f,   99.8f,   200.0f,  200.0f,  299.8f,  299.8f,  400.0f,  400.0f,  510.0f,
    510.0f,  630.0f,  630.0f,  769.9f,  769.9f,  920.0f,  920.0f,  1080.0f, 1080.0f, 1269.8f,
    1269.8f, 1480.0f, 1480.0f, 1719.8f, 1719.8f, 2000.0f, 2000.0f, 2320.0f, 2320.0f, 2700.0f};

// A new record holding the defaults with its own copy of the band list, or
// null when storage for the record or the list cannot be had.
SigConfig* sig_config_create();

// Releases the band list, then the record. Null is allowed.
void sig_config_destroy(SigConfig* config);

// Hands out a new array (owned by the caller, release with mem_free) holding a
// copy of the band list, and its count. The count is always stored; the array
// is null when the list is empty or storage runs out. Returns false when
// storage ran out.
bool sig_config_copy_bands(const SigConfig* config, float** values_out, uint32_t* count_out);

// Replaces the band list by a copy of `count` values. The copy is made before
// the old list is released, so `values` may point into the current list. When
// the copy cannot get storage the list is left empty and false is returned.
bool sig_config_set_bands(SigConfig* config, const float* values, uint32_t count);
