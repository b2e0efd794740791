// SPDX-License-Identifier: Apache-2.0
// Finds where the signal starts so that the leading silence of a stream can be
// dropped. Over a sliding window of the last W samples it averages each
// sample's absolute deviation from the window's own mean, capped at a clip
// level; the signal starts when that average exceeds a height threshold. The
// local mean makes a constant (DC) level count as silence, and the cap keeps
// a short moderate disturbance from counting as signal on its own.
#pragma once

#include <cstdint>

struct SilenceDetector;

// Widths above this are refused: larger windows serve no purpose at any
// analysis rate, and the bound keeps the rings' size modest.
inline constexpr uint32_t MAX_SILENCE_WIDTH = uint32_t{1} << 20;

// The narrowest window that can find a signal: in a window of one sample
// every sample is its own mean, so no deviation is ever measured.
inline constexpr uint32_t MIN_ONSET_SILENCE_WIDTH = 2;

// A detector over `width` samples; null for a width of 0 or above
// MAX_SILENCE_WIDTH, or when storage runs out (nothing is then left allocated).
// The threshold is compared as an unsigned number (a negative configuration
// value is never exceeded); the clip level as a signed one.
SilenceDetector* silence_detector_create(uint32_t width, uint32_t height_threshold,
                                         int32_t clip_level);

// Releases the detector; null allowed.
void silence_detector_destroy(SilenceDetector* detector);

// Back to unprimed: the next process call rebuilds the window; null allowed.
void silence_detector_reset(SilenceDetector* detector);

// The number of leading samples of this block that are silence: `count` when
// no onset is found in it, otherwise the index where the signal starts (half
// a window before the sample at which the threshold was first exceeded, never
// before the block's start). Every sample updates the window, also those after
// the onset. `count` for a null detector or null samples.
uint32_t silence_detector_process(SilenceDetector* detector, const float* samples, uint32_t count);
