// SPDX-License-Identifier: Apache-2.0
// Throughput of a complete Traditional fingerprint with the default settings:
// about 14.2 s of 44.1 kHz 16-bit stereo music-like audio fed in 4096-frame
// blocks (create, feed, write, destroy), reported as audio seconds per CPU
// second, and the time each stage takes for the same fingerprint.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine_output.h"
#include "engine/fast_dct.h"
#include "engine/fingerprint_engine.h"
#include "engine/fingerprint_state.h"
#include "engine/histogram_equalise.h"
#include "engine/sig_config.h"
#include "frontend/resampler.h"
#include "frontend/sample_conversion.h"
#include "platform/memory.h"
#include "support/music_like_pcm.h"

namespace {

// The sizes below depend on one another. The stage benchmarks step by the ratio 44100 / 11025 = 4,
// so a different input rate also needs a new kAudioFrames and new resampler and decimation
// figures.
constexpr uint32_t kInputRate = 44100;
constexpr uint32_t kChannels = 2;
// Two channels of 16-bit samples, so this must follow kChannels and the sample width passed to
// engine_create and convert_chunk.
constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kBlockFrames = 4096;
// 12 frames of 32768 samples every 11264, at a quarter of the input rate,
// plus a little to spare: 14.25 s.
constexpr uint32_t kAudioFrames = 628425;
// Each stage repeats its work this many times, so that one iteration stands for one whole
// fingerprint.
constexpr uint32_t kFrames = 12;
constexpr uint32_t kFrameSamples = 32768;

// The PCM is made on the first call and then shared by every benchmark here. Callers reach it
// before their timed loops, which keeps the synthesis out of the figures.
const std::vector<uint8_t>& audio() {
    static const std::vector<uint8_t> pcm = music_like_pcm(kAudioFrames, kChannels, kInputRate);
    return pcm;
}

void fail(const char* what) {
    std::fprintf(stderr, "bench_engine: %s\n", what);
    std::exit(1);
}

// One complete fingerprint; returns the bytes fed up to completion.
uint32_t fingerprint(const SigConfig* config, uint8_t* block) {
    // The caller's block must hold 60 bytes. An engine is created and destroyed on every call, so
    // both costs are part of the time measured.
    FingerprintEngine* engine = nullptr;
    if (engine_create(kChannels, kInputRate, 16, config, &engine, nullptr) != RESULT_OK) {
        fail("engine_create failed");
    }
    const std::vector<uint8_t>& pcm = audio();
    uint32_t at = 0;
    ResultCode fed = RESULT_OK;
    // Any result other than RESULT_OK ends the loop, completion included. The whole input is 153
    // full blocks and a last one of 1737 frames, which the min below cuts to size.
    while (fed == RESULT_OK && at < pcm.size()) {
        const uint32_t bytes =
            std::min<uint32_t>(kBlockFrames * kFrameBytes, static_cast<uint32_t>(pcm.size()) - at);
        fed = engine_feed_pcm(engine, pcm.data() + at, bytes);
        // This also counts the block whose feed reported completion, so the returned figure is
        // rounded up to a block boundary or to the end of the audio.
        at += bytes;
    }
    uint32_t offset = 0, duration = 0;
    // The short circuit means the result is written only after the engine has reported completion.
    // Running out of audio first leaves fed at RESULT_OK and is treated as a failure.
    if (fed != RESULT_COMPLETE ||
        engine_write_traditional(engine, block, 60, &offset, &duration) != RESULT_OK) {
        fail("the fingerprint did not complete");
    }
    engine_destroy(engine);
    return at;
}

// One configuration is created on first use and kept for the life of the process, so no caller may
// destroy it.
SigConfig* config() {
    static SigConfig* defaults = sig_config_create();
    return defaults;
}

void BM_TraditionalFingerprint(benchmark::State& state) {
    uint8_t expected[60];
    // This untimed run gives the reference bytes and the fed count, and it also triggers the
    // one-time setup in audio() and config().
    const uint32_t fed = fingerprint(config(), expected);
    uint8_t block[60];
    for (auto _ : state) {
        fingerprint(config(), block);
        benchmark::DoNotOptimize(block);
    }
    // Only the last iteration's block is compared, since each run overwrites the one before.
    if (std::memcmp(block, expected, 60) != 0) {
        fail("the fingerprint changed between runs");
    }
    const double audio_seconds = static_cast<double>(fed / kFrameBytes) / kInputRate;
    // A kIsRate counter is divided by the elapsed time of all iterations together, so the audio
    // seconds are multiplied by the iteration count first.
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter(
        audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (fed / kFrameBytes));
}
BENCHMARK(BM_TraditionalFingerprint)->Unit(benchmark::kMillisecond);

// Stages, each for the work of one fingerprint.

std::vector<float> converted_audio() {
    const std::vector<uint8_t>& pcm = audio();
    std::vector<float> mono(kAudioFrames);
    for (uint32_t at = 0; at < kAudioFrames;) {
        // The converter returns how many frames it handled, which may be fewer than offered, so
        // both positions advance by that count. The input is indexed in bytes and the output in
        // mono samples.
        const uint32_t frames = convert_chunk(kChannels, 16, pcm.data() + size_t{at} * kFrameBytes,
                                              (kAudioFrames - at) * kFrameBytes, mono.data() + at);
        at += frames;
    }
    return mono;
}

void BM_StageResampling(benchmark::State& state) {
    const std::vector<float> mono = converted_audio();
    // This is 32768 + 11 * 11264 = 156672 output samples. At four input samples each they need
    // about 626688 of the 628425 available, which is what lets the loop below finish.
    const uint32_t wanted = kFrameSamples + (kFrames - 1) * 11264;
    std::vector<float> out(wanted);
    Resampler* resampler = resampler_create(44100.0f, 11025.0f);
    for (auto _ : state) {
        // Without the reset, an iteration would start from the filter state and phase left by the
        // previous one.
        resampler_reset(resampler);
        uint32_t in = 0, made = 0;
        while (made < wanted) {
            uint32_t consumed = 0, produced = 0;
            const uint32_t count = std::min<uint32_t>(kBlockFrames, kAudioFrames - in);
            // The output room passed is what is left of wanted, so the last call cannot write past
            // the end of out. Input and output advance separately by the counts reported back.
            resampler_process(resampler, mono.data() + in, count, out.data() + made, wanted - made,
                              &consumed, &produced);
            in += consumed;
            made += produced;
        }
        benchmark::DoNotOptimize(out.data());
    }
    resampler_destroy(resampler);
}
BENCHMARK(BM_StageResampling)->Unit(benchmark::kMillisecond);

std::vector<float> analysis_frame() {
    const std::vector<float> mono = converted_audio();
    std::vector<float> frame(kFrameSamples);
    for (uint32_t i = 0; i < kFrameSamples; ++i) {
        // Every fourth sample is taken without filtering, which gives 11025 Hz spacing but not the
        // resampler's output. The highest index is 4 * 32767 = 131068, well inside the audio.
        frame[i] = mono[4 * i];
    }
    return frame;
}

void BM_StageEqualisation(benchmark::State& state) {
    const std::vector<float> frame = analysis_frame();
    std::vector<float> work(kFrameSamples);
    std::vector<uint32_t> counts(HISTOGRAM_COUNTER_SETS * 256);
    std::vector<float> cumulative(256);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            // The frame goes in as two adjacent pieces of 20000 and 12768 samples, which together
            // make kFrameSamples. The source is const, so each repeat equalises the same input
            // into work.
            histogram_equalise(frame.data(), 20000, frame.data() + 20000, kFrameSamples - 20000,
                               work.data(), kFrameSamples, counts.data(), 256, cumulative.data());
        }
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_StageEqualisation)->Unit(benchmark::kMillisecond);

// Takes ownership of dct and destroys it at the end, so callers pass a newly created one.
void stage_transform(benchmark::State& state, FastDct* dct) {
    const std::vector<float> frame = analysis_frame();
    std::vector<float> work(kFrameSamples);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            // The transform works on the buffer it is given, so a fresh copy keeps each repeat
            // from transforming the previous output. The copy is part of the measured time.
            std::copy(frame.begin(), frame.end(), work.begin());
            fast_dct_transform(dct, work.data(), 0);
        }
        benchmark::DoNotOptimize(work.data());
    }
    fast_dct_destroy(dct);
}
void BM_StageTransform(benchmark::State& state) {
    // 2 to the power 15 is 32768, the same as kFrameSamples, so the two have to change together.
    stage_transform(state, fast_dct_create(15));
}
BENCHMARK(BM_StageTransform)->Unit(benchmark::kMillisecond);
// The same without the AVX2 loops, for comparison where they are picked.
void BM_StageTransformPortable(benchmark::State& state) {
    stage_transform(state, fast_dct_create_portable(15));
}
BENCHMARK(BM_StageTransformPortable)->Unit(benchmark::kMillisecond);

void BM_StageBands(benchmark::State& state) {
    FingerprintState* fingerprint_state = fingerprint_state_create(config());
    const std::vector<float> frame = analysis_frame();
    // The state's own work buffer is filled and transformed once before the loop, so only the band
    // measurement is timed. The buffer needs room for kFrameSamples values.
    std::copy(frame.begin(), frame.end(), fingerprint_state->work);
    fast_dct_transform(fingerprint_state->dct, fingerprint_state->work, 0);
    FrameBands* result = frame_bands_create(fingerprint_state->band_count);
    for (auto _ : state) {
        for (uint32_t f = 0; f < kFrames; ++f) {
            fingerprint_state_measure_bands(fingerprint_state, result);
        }
        benchmark::DoNotOptimize(result->energy);
    }
    frame_bands_destroy_list(result);
    fingerprint_state_destroy(fingerprint_state);
}
BENCHMARK(BM_StageBands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
