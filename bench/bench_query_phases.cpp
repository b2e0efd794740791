// SPDX-License-Identifier: Apache-2.0
// How long a query's features take: the eight phases each fingerprinted on
// its own (one generator per phase, one after another), the same phases fed
// from one stream on the caller's thread, and on threads of the stream's
// own (at 11025, 22050 and 44100 Hz the caller's thread resamples once for
// every phase). The rounds take turns; medians are printed, with the speed-up over
// the separate phases and whether every variant gave the same features.
// Usage: bench_query_phases MODULE AUDIO_FILE [SECONDS [ROUNDS]]: SECONDS of
// the file from its middle (default 10), ROUNDS rounds (default 9).
#include <brivelstone/host/module.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "brivelstone/match/match.h"

namespace bm = brivelstone::match;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDefaultSeconds = 10;
constexpr int kDefaultRounds = 9;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool same(const std::vector<bm::Features>& a, const std::vector<bm::Features>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].frame_count != b[i].frame_count || a[i].start_seconds != b[i].start_seconds ||
            a[i].values != b[i].values)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_query_phases MODULE AUDIO_FILE [SECONDS [ROUNDS]]\n");
        return 2;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : kDefaultSeconds;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : kDefaultRounds;
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "bench_query_phases: cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<int16_t> pcm(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_short(file, pcm.data(), info.frames);
    sf_close(file);
    const auto rate = static_cast<uint32_t>(info.samplerate);
    const auto channels = static_cast<uint32_t>(info.channels);
    const size_t frames = static_cast<size_t>(info.frames);
    const size_t count = std::min(frames, static_cast<size_t>(seconds * rate));
    const size_t first = (frames - count) / 2;
    const bm::Pcm16 clip{pcm.data() + first * channels, count, channels, rate};

    const brivelstone::Module module = brivelstone::Module::load(argv[1]);
    const bm::Fingerprinter fingerprinter(module);
    const uint32_t threads =
        std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, bm::kPhaseCount);
    auto separate = [&] {
        std::vector<bm::Features> phases;
        for (uint32_t phase = 0; phase < bm::kPhaseCount; ++phase) {
            bm::Features one = fingerprinter.features(clip, phase);
            if (phase == 0 || one.frame_count >= bm::kMinFrames)
                phases.push_back(std::move(one));
        }
        return phases;
    };
    auto streamed = [&](uint32_t stream_threads) {
        // Told the length, as the program is from the file's header.
        bm::FeatureStream stream(module, channels, rate, 0, bm::kPhaseCount, stream_threads, count);
        // In the program's read size, as it decodes.
        constexpr size_t kPiece = size_t{1} << 16;
        for (size_t at = 0; at < count; at += kPiece)
            stream.feed(clip.samples + at * channels, std::min(kPiece, count - at));
        return stream.finish();
    };

    std::vector<double> separate_ms, one_thread_ms, threaded_ms;
    bool identical = true;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const std::vector<bm::Features> expected = separate();
        separate_ms.push_back(ms_since(start));
        start = Clock::now();
        const std::vector<bm::Features> one_thread = streamed(0);
        one_thread_ms.push_back(ms_since(start));
        start = Clock::now();
        const std::vector<bm::Features> threaded = streamed(threads);
        threaded_ms.push_back(ms_since(start));
        identical = identical && same(expected, one_thread) && same(expected, threaded);
    }
    const double base = median(separate_ms);
    std::printf("query features of %.1f s (%u Hz, %u channels), medians of %d rounds:\n",
                static_cast<double>(count) / rate, rate, channels, rounds);
    std::printf("  %u phases, each on its own:         %7.2f ms\n", bm::kPhaseCount, base);
    std::printf(
        "  one stream, the caller's thread:   %7.2f ms (%.2fx; at 11025, 22050 and 44100 Hz "
        "resampled once)\n",
        median(one_thread_ms), base / median(one_thread_ms));
    std::printf("  one stream, %u threads of its own:  %7.2f ms (%.2fx; target at least 3x)\n",
                threads, median(threaded_ms), base / median(threaded_ms));
    std::printf("  features of every variant the same: %s\n", identical ? "yes" : "NO");
    return identical ? 0 : 1;
}
