// SPDX-License-Identifier: Apache-2.0
// Rational polyphase sample-rate converter from the input rate to the
// analysis rate. The ratio output/input is approximated by a reduced fraction
// L/M; conceptually the input is interpolated by L, low-pass filtered and
// decimated by M, but only the outputs that survive decimation are computed,
// each from one polyphase branch of N taps.
//
// Output k after a reset, with z the P zeros of the pre-fill followed by every
// consumed input sample and h the coefficients:
//
//   y_k = single( sum_{j=0}^{N-1} h[phi_k + j*L] * z[n_k - j] ),
//   phi_k = ((k + 1) * M) mod L,   n_k = N - 1 + floor(k * M / L),
//
// summed in double precision in ascending j (newest sample first) and rounded
// once. The output sequence does not depend on how the input is split into
// calls nor on the output capacities offered, as long as the caller offers
// again the input a call did not consume.
#pragma once

#include <cstdint>

#include "frontend/resampler_design.h"

struct Resampler;

// Rates outside (0, MAX_RESAMPLER_RATE] (and NaN) are refused.
inline constexpr float MAX_RESAMPLER_RATE = 1000000.0f;

// Whether a rate lies in (0, MAX_RESAMPLER_RATE]; false for NaN.
bool resampler_rate_is_usable(float rate);

// A converter from `input_rate` to `output_rate` (Hz), reset and ready; null
// when a rate is zero, negative, not a number, infinite or above
// MAX_RESAMPLER_RATE, when the ratio has no usable reduced form, when the
// designed filter would exceed MAX_RESAMPLER_TAPS coefficients, or when storage
// runs out (nothing is then left allocated). On 64-bit x86 processors with
// AVX2 the outputs are computed several at a time by a kernel picked here;
// they are the same bits as the portable kernels give.
Resampler* resampler_create(float input_rate, float output_rate);

// As resampler_create, but always with the portable kernels, never the wide
// kernel picked for the processor at run time; the outputs are the same bits.
// For tests and benchmarks that compare the two.
Resampler* resampler_create_portable(float input_rate, float output_rate);

// As resampler_create, with the AVX2 kernels where the processor has them but
// never the AVX-512 ones. For tests and benchmarks.
Resampler* resampler_create_avx2(float input_rate, float output_rate);

// N, the taps one output of a converter from `input_rate` to `output_rate`
// sums (so also the samples its window holds), worked out without building
// it: 0 for pass-through and for rates or ratios that creation refuses.
uint32_t resampler_taps_per_output(float input_rate, float output_rate);

// Whether the converter computes with the wide kernel picked at creation.
bool resampler_uses_wide_kernel(const Resampler* resampler);

// Whether the converter computes its outputs with the branch-plane kernel
// (designed filters with the wide kernels); for tests.
bool resampler_uses_branch_plane_kernel(const Resampler* resampler);

// The branches widened to double and reversed that the wide kernels read
// (entry p*N + (N-1-j) = h[p + j*L]), or null without a wide kernel; for
// tests. The preset design's is the shared preset_design_reversed_rows().
const double* resampler_wide_rows(const Resampler* resampler);

// Releases the converter with its history and designed coefficients; null allowed.
void resampler_destroy(Resampler* resampler);

// Back to phase 0 with the history pre-filled with zeros; null allowed.
void resampler_reset(Resampler* resampler);

// Consumes up to `input_count` samples and writes up to `output_capacity`
// outputs; `consumed` and `produced` are always written. Input from index
// `consumed` on has not been looked at and must be offered again. With the
// output capacity not exhausted, all input is consumed. A call may produce
// outputs while consuming nothing (the history held a complete window), and
// with capacity 0 it still fills the next output's window.
void resampler_process(Resampler* resampler, const float* input, uint32_t input_count,
                       float* output, uint32_t output_capacity, uint32_t* consumed,
                       uint32_t* produced);

// ceil(output_count * M / L): the input samples that correspond to
// `output_count` outputs, in 64-bit and clamped to UINT32_MAX; 0 for null.
uint32_t resampler_input_frames_for(const Resampler* resampler, uint32_t output_count);

// The converter's factors, for callers and tests that need them.
uint32_t resampler_up_factor(const Resampler* resampler);
uint32_t resampler_down_factor(const Resampler* resampler);
uint32_t resampler_taps_per_phase(const Resampler* resampler);
uint32_t resampler_tap_count(const Resampler* resampler);
const float* resampler_coefficients(const Resampler* resampler);
// The zeros that precede the input after a reset.
uint32_t resampler_prefill(const Resampler* resampler);
