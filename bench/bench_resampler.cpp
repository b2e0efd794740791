// SPDX-License-Identifier: Apache-2.0
// Throughput of the sample-rate converter on a few seconds of audio, fed in
// the engine's chunks of 4096 samples, reported as input samples per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frontend/resampler.h"

namespace {

constexpr uint32_t CHUNK = 4096;
constexpr double SECONDS = 5.0;

std::vector<float> audio(float rate) {
    std::vector<float> samples(static_cast<size_t>(SECONDS * static_cast<double>(rate)));
    uint32_t noise = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        samples[i] = static_cast<float>(std::floor(9000.0 * std::sin(2.0 * 3.14159265 * 440.0 * t) +
                                                   static_cast<double>(noise >> 20) - 2048.0));
    }
    return samples;
}

// Feeds all of `input` after a reset; returns the number of outputs.
size_t run(Resampler* resampler, const std::vector<float>& input, std::vector<float>& output) {
    resampler_reset(resampler);
    size_t produced_total = 0;
    size_t offset = 0;
    while (offset < input.size()) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(CHUNK, input.size() - offset));
        uint32_t consumed = 0;
        uint32_t produced = 0;
        resampler_process(resampler, input.data() + offset, count, output.data() + produced_total,
                          static_cast<uint32_t>(output.size() - produced_total), &consumed,
                          &produced);
        offset += consumed;
        produced_total += produced;
    }
    return produced_total;
}

void resampler_throughput(benchmark::State& state, float input_rate, bool portable = false) {
    Resampler* resampler = portable ? resampler_create_portable(input_rate, 11025.0f)
                                    : resampler_create(input_rate, 11025.0f);
    if (resampler == nullptr) {
        state.SkipWithError("resampler_create refused the rate");
        return;
    }
    const std::vector<float> input = audio(input_rate);
    std::vector<float> output(input.size());

    // Checked once, outside the timed loop: output k needs N - P + floor(k*M/L)
    // samples, so S samples give floor(((S - N + P + 1) * L - 1) / M) + 1
    // outputs; and one call gives the same outputs as the chunks.
    const size_t produced = run(resampler, input, output);
    const uint64_t up = resampler_up_factor(resampler);
    const uint64_t down = resampler_down_factor(resampler);
    const uint64_t lead = resampler_taps_per_phase(resampler) - resampler_prefill(resampler);
    const uint64_t expected = ((input.size() - lead + 1) * up - 1) / down + 1;
    std::vector<float> whole(input.size());
    resampler_reset(resampler);
    uint32_t consumed = 0;
    uint32_t count = 0;
    resampler_process(resampler, input.data(), static_cast<uint32_t>(input.size()), whole.data(),
                      static_cast<uint32_t>(whole.size()), &consumed, &count);
    if (produced != expected || count != produced ||
        !std::equal(output.begin(), output.begin() + static_cast<ptrdiff_t>(produced),
                    whole.begin())) {
        state.SkipWithError("unexpected output");
        resampler_destroy(resampler);
        return;
    }

    for (auto _ : state) {
        benchmark::DoNotOptimize(run(resampler, input, output));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(input.size()));
    resampler_destroy(resampler);
}

void BM_Resample44100To11025(benchmark::State& state) {
    resampler_throughput(state, 44100.0f);
}
void BM_Resample48000To11025(benchmark::State& state) {
    resampler_throughput(state, 48000.0f);
}

// The same with the portable kernels, for comparison on processors where the
// wide kernel is picked.
void BM_Resample44100To11025Portable(benchmark::State& state) {
    resampler_throughput(state, 44100.0f, true);
}
void BM_Resample48000To11025Portable(benchmark::State& state) {
    resampler_throughput(state, 48000.0f, true);
}

}  // namespace

BENCHMARK(BM_Resample44100To11025)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample48000To11025)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample44100To11025Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample48000To11025Portable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
