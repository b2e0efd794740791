// SPDX-License-Identifier: Apache-2.0
// The bound on the work that settings and an input format may ask for per
// second of input, so that no accepted generator can make one Feed run for
// hours.
//
// The frame analysis: one second of input becomes SAMPLE_RATE analysis
// samples and SAMPLE_RATE / FRAME_SAMPLE_OFFSET frames, whatever the input
// rate; its work is estimated in operations as
//
//   SAMPLE_RATE + frames per second x (fixed cost + N log2 N + N + 8 K + C),
//
// with N = 2^LOG2_FRAME_SAMPLES (the transform, then the equalisation or copy
// of the frame), K = HIST_EQ_BIN_COUNT (ANALYSIS_HISTOGRAM_BIN_WORK each) and
// C the coefficients summed over all bands of FREQ_BAND_LIST.
//
// The front end, for a format of `channels` channels at `input_rate` Hz:
//
//   channels x (input rate + steps)             mixing the channels to mono
//   + SAMPLE_RATE x taps per output             resampling
//   + steps x fixed cost of a step,
//
// where steps = SAMPLE_RATE / FRAME_SAMPLE_OFFSET + SAMPLE_RATE / N + 1 bounds
// the conversion steps of a second: a step ends at every frame boundary and
// at the ring's end, and converts the input frames for its room again from
// their bytes, at least one however small the room (when upsampling by a
// large factor, up to one for every output).
//
// Settings whose estimate exceeds ANALYSIS_WORK_BUDGET_FACTOR times the
// analysis work of the default settings are refused at creation: far above
// any sensible setting, and 10 s of input still take well under 10 s on one
// core (bench/bench_feed_bound.cpp measures the worst cases).
#pragma once

#include <cstdint>

#include "engine/sig_config.h"
#include "platform/result_code.h"

inline constexpr uint64_t ANALYSIS_WORK_BUDGET_FACTOR = 1000;
// Operations counted per frame beyond its samples: the result record, its
// link into the list and the calls around the transform.
inline constexpr double ANALYSIS_FRAME_FIXED_WORK = 1000.0;
// Operations counted per histogram bin of a frame: its HISTOGRAM_COUNTER_SETS
// counters cleared and merged, and the cumulative pass, whose steps each wait
// for the one before (a bin costs as much as eight samples of the transform).
inline constexpr double ANALYSIS_HISTOGRAM_BIN_WORK = 8.0;
// Operations counted per conversion step beyond its samples: the calls into
// the conversion, the resampler and the silence detector, and the ring's
// bookkeeping.
inline constexpr double PIPELINE_STEP_FIXED_WORK = 100.0;

// The frame analysis estimate above for settings that passed
// fingerprint_state_check_config with a positive analysis rate, a
// LOG2_FRAME_SAMPLES of 1 ... 23 and a FRAME_SAMPLE_OFFSET of 1 ... N.
double analysis_work_per_second(const SigConfig* config);

// The front end's estimate above, for the same settings and a format of
// `channels` channels at `input_rate` Hz.
double front_end_work_per_second(const SigConfig* config, uint32_t channels, uint32_t input_rate);

// RESULT_OK when the estimate for the settings and the format (both parts)
// lies within the budget (and for settings that creation refuses on other
// grounds), else RESULT_BAD_ARGUMENT with a static sentence naming what has
// the largest share in *reason_out (when reason_out is not null).
ResultCode analysis_budget_check(const SigConfig* config, uint32_t channels, uint32_t input_rate,
                                 const char** reason_out);
