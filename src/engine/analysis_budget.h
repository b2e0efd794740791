// SPDX-License-Identifier: Apache-2.0
// The bound on the analysis work that settings may ask for per second of
// input, so that no accepted configuration can make one Feed run for hours.
//
// One second of input becomes SAMPLE_RATE analysis samples and
// SAMPLE_RATE / FRAME_SAMPLE_OFFSET frames, whatever the input rate; the work
// is estimated in operations as
//
//   SAMPLE_RATE + frames per second x (fixed cost + N log2 N + N + K + C),
//
// with N = 2^LOG2_FRAME_SAMPLES (the transform, then the equalisation or copy
// of the frame), K = HIST_EQ_BIN_COUNT and C the coefficients summed over all
// bands of FREQ_BAND_LIST. Settings whose estimate exceeds
// ANALYSIS_WORK_BUDGET_FACTOR times that of the default settings are refused
// at creation: far above any sensible setting, far below hours per Feed.
#pragma once

#include <cstdint>

#include "engine/sig_config.h"
#include "platform/result_code.h"

inline constexpr uint64_t ANALYSIS_WORK_BUDGET_FACTOR = 1000;
// Operations counted per frame beyond its samples: the result record, its
// link into the list and the calls around the transform.
inline constexpr double ANALYSIS_FRAME_FIXED_WORK = 1000.0;

// The estimate above for settings that passed fingerprint_state_check_config
// with a positive analysis rate, a LOG2_FRAME_SAMPLES of 1 ... 23 and a
// FRAME_SAMPLE_OFFSET of 1 ... N.
double analysis_work_per_second(const SigConfig* config);

// RESULT_OK when the settings' estimate lies within the budget (and for
// settings that creation refuses on other grounds), else RESULT_BAD_ARGUMENT
// with a static sentence naming the setting with the largest share in
// *reason_out (when reason_out is not null).
ResultCode analysis_budget_check(const SigConfig* config, const char** reason_out);
