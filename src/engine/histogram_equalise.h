// SPDX-License-Identifier: Apache-2.0
// Histogram equalisation of one frame: each value becomes the cumulative
// fraction of the frame's values in its bin or a lower one, minus the mean of
// those fractions, so the result no longer depends on the audio's level.
#pragma once

#include <cstdint>

// Largest bin count: bin numbers pass through single-precision slots of the
// destination, which hold integers exactly only up to 2^24.
inline constexpr uint32_t HISTOGRAM_MAX_BIN_COUNT = 65536;
// Neighbouring values often fall into the same bin; counting them into
// interleaved sets of counters, summed at the end, keeps one increment from
// waiting for the last.
inline constexpr uint32_t HISTOGRAM_COUNTER_SETS = 4;

// Reads the frame from two spans (first, then second; a null span counts as
// empty) and writes the equalised values, in frame order, to destination[0 ..
// frame_length). Uses at most frame_length values in all; destination slots
// beyond the spans' values are set to 0. `counts` (HISTOGRAM_COUNTER_SETS x
// bin_count counters) and `cumulative` (bin_count floats) are the caller's
// working arrays and are overwritten; on return the first bin_count counters
// hold the frame's histogram. bin_count must lie in 1 ... HISTOGRAM_MAX_BIN_COUNT.
// On 64-bit x86 processors with AVX-512 sixteen values are handled at a time,
// on those with AVX2 but not AVX-512 eight; the results are the same bits.
void histogram_equalise(const float* first, uint32_t first_length, const float* second,
                        uint32_t second_length, float* destination, uint32_t frame_length,
                        uint32_t* counts, uint32_t bin_count, float* cumulative);

// As histogram_equalise, never with the wide loops. For tests and
// benchmarks that compare them.
void histogram_equalise_portable(const float* first, uint32_t first_length, const float* second,
                                 uint32_t second_length, float* destination, uint32_t frame_length,
                                 uint32_t* counts, uint32_t bin_count, float* cumulative);

// As histogram_equalise, with the AVX2 loops where the processor has AVX2
// (also when it has AVX-512), else the portable ones. For the same tests.
void histogram_equalise_avx2(const float* first, uint32_t first_length, const float* second,
                             uint32_t second_length, float* destination, uint32_t frame_length,
                             uint32_t* counts, uint32_t bin_count, float* cumulative);
