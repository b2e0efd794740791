// SPDX-License-Identifier: Apache-2.0
// The portable kernels: plain double sums that every build has.
#include "frontend/resampler_kernels.h"

float polyphase_output(const float* h, uint32_t stride, uint32_t taps_per_phase,
                       const float* input_newest, uint32_t input_terms,
                       const float* history_newest) {
    // Double accumulation: products of two floats are exact in double, and
    // the one rounding at the end is what fixes every output's bits.
    double sum = 0.0;
    uint32_t j = 0;
    for (; j < input_terms; ++j) {
        sum +=
            static_cast<double>(h[size_t{j} * stride]) * static_cast<double>(*(input_newest - j));
    }
    const float* held = history_newest;
    for (; j < taps_per_phase; ++j, --held) {
        sum += static_cast<double>(h[size_t{j} * stride]) * static_cast<double>(*held);
    }
    return static_cast<float>(sum);
}

// OUTPUT_BLOCK outputs at once, each with its own branch `h[i]` and newest
// input sample `newest[i]`. Every output keeps its own double sum in
// ascending j, so the results are those of polyphase_output; only the
// independent sums are interleaved, which hides the latency of the additions.
void polyphase_output_block(const float* const h[OUTPUT_BLOCK], uint32_t stride,
                            uint32_t taps_per_phase, const float* const newest[OUTPUT_BLOCK],
                            float* output) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const float* h0 = h[0];
    const float* h1 = h[1];
    const float* h2 = h[2];
    const float* h3 = h[3];
    const float* x0 = newest[0];
    const float* x1 = newest[1];
    const float* x2 = newest[2];
    const float* x3 = newest[3];
    for (uint32_t j = 0; j < taps_per_phase; ++j) {
        const size_t t = size_t{j} * stride;
        s0 += static_cast<double>(h0[t]) * static_cast<double>(*(x0 - j));
        s1 += static_cast<double>(h1[t]) * static_cast<double>(*(x1 - j));
        s2 += static_cast<double>(h2[t]) * static_cast<double>(*(x2 - j));
        s3 += static_cast<double>(h3[t]) * static_cast<double>(*(x3 - j));
    }
    output[0] = static_cast<float>(s0);
    output[1] = static_cast<float>(s1);
    output[2] = static_cast<float>(s2);
    output[3] = static_cast<float>(s3);
}

// DECIMATOR_BLOCK consecutive outputs of a plain decimator: output i uses the
// window ending at newest + i*M. Same sums as polyphase_output, interleaved.
void decimator_output_block(const float* h, uint32_t taps, const float* newest, uint32_t down,
                            float* output) {
    const size_t m = down;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    for (uint32_t j = 0; j < taps; ++j) {
        const double c = static_cast<double>(h[j]);
        const float* x = newest - j;
        s0 += c * static_cast<double>(x[0]);
        s1 += c * static_cast<double>(x[m]);
        s2 += c * static_cast<double>(x[2 * m]);
        s3 += c * static_cast<double>(x[3 * m]);
        s4 += c * static_cast<double>(x[4 * m]);
        s5 += c * static_cast<double>(x[5 * m]);
        s6 += c * static_cast<double>(x[6 * m]);
        s7 += c * static_cast<double>(x[7 * m]);
    }
    output[0] = static_cast<float>(s0);
    output[1] = static_cast<float>(s1);
    output[2] = static_cast<float>(s2);
    output[3] = static_cast<float>(s3);
    output[4] = static_cast<float>(s4);
    output[5] = static_cast<float>(s5);
    output[6] = static_cast<float>(s6);
    output[7] = static_cast<float>(s7);
}
