// SPDX-License-Identifier: Apache-2.0
// Speed of complete default fingerprints through the module's C interface, on
// one thread: create, feed 4096-frame blocks until the generator reports
// completion, fetch the result document, destroy. Prints, for 44.1 kHz
// stereo, 48 kHz stereo and 22.05 kHz mono 16-bit input, the time per
// fingerprint and the audio seconds it took per second (x real time), and the
// bytes a default generator holds once created and once complete (as the C
// library's allocator counts them).
//
// Usage: bench_module_speed [SECONDS_PER_CASE [RATE]]   (default 2 s, every case;
// a RATE runs only the case of that input rate, for profiling)
// Build with -DCMAKE_BUILD_TYPE=Release -DBRIVELSTONE_BUILD_BENCH=ON; pin it to
// one core with taskset for steadier figures.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brivelstone/module_interface.h"

namespace {

constexpr uint32_t kBlockFrames = 4096;
constexpr double kAudioSeconds = 16.0;  // more than a default fingerprint takes

struct Case {
    const char* name;
    uint32_t rate;
    uint32_t channels;
    double target;  // x real time wanted
};

constexpr Case kCases[] = {
    {"44.1 kHz stereo", 44100, 2, 10000.0},
    {"48 kHz stereo", 48000, 2, 8000.0},
    {"22.05 kHz mono", 22050, 1, 12000.0},
};
constexpr double kTargetGeneratorBytes = 450e3;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_module_speed: %s\n", what.c_str());
    std::exit(1);
}

const SigGenInterface& siggen() {
    static const auto* table =
        static_cast<const SigGenInterface*>(NORLModuleQueryInterface(BRV_SIGGEN_INTERFACE_NAME));
    if (table == nullptr) {
        fail("the module has no signature-generator table");
    }
    return *table;
}

// Music-like 16-bit PCM: notes with harmonics changing every quarter second,
// a slow tremolo and some noise; each channel a little different.
std::vector<uint8_t> music_like_pcm(uint32_t rate, uint32_t channels) {
    const auto frames = static_cast<size_t>(kAudioSeconds * rate);
    std::vector<uint8_t> pcm(frames * channels * 2);
    uint32_t noise = 12345;
    const double notes[] = {110.0, 146.8, 196.0, 261.6, 329.6, 440.0, 587.3, 784.0};
    const double two_pi = 2 * 3.141592653589793;
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double base = notes[(static_cast<uint32_t>(t * 4.0) * 3) % 8];
        double value = 0.0;
        for (int h = 1; h <= 4; ++h) {
            value += std::sin(two_pi * base * h * t) * (2400.0 / h);
        }
        value *= 0.75 + 0.25 * std::sin(two_pi * 0.7 * t);
        noise = noise * 1664525u + 1013904223u;
        value += static_cast<double>(static_cast<int32_t>(noise >> 16) - 32768) / 64.0;
        for (uint32_t c = 0; c < channels; ++c) {
            const auto bits =
                static_cast<uint16_t>(static_cast<int32_t>(value * (c == 0 ? 1.0 : 0.8)));
            pcm[(f * channels + c) * 2] = static_cast<uint8_t>(bits & 0xFF);
            pcm[(f * channels + c) * 2 + 1] = static_cast<uint8_t>(bits >> 8);
        }
    }
    return pcm;
}

// Bytes the allocator has handed out and not had back (heap and mapped blocks).
size_t bytes_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Run {
    size_t fed_bytes;       // up to and including the block that completed it
    size_t created_bytes;   // held right after creation
    size_t complete_bytes;  // held at completion, before the document is made
    std::string document;
};

void* create(const Case& c) {
    void* generator = nullptr;
    ErrorReport report{};
    if (siggen().create_generator(c.channels, c.rate, 16, nullptr, &generator, &report) !=
        STATUS_OK) {
        fail(std::string("CreateGenerator failed: ") + report.message);
    }
    return generator;
}

Run fingerprint(const Case& c, const std::vector<uint8_t>& pcm, bool measure_memory) {
    Run run{};
    const size_t before = measure_memory ? bytes_in_use() : 0;
    void* generator = create(c);
    if (measure_memory) {
        run.created_bytes = bytes_in_use() - before;
    }
    const size_t block_bytes = size_t{kBlockFrames} * c.channels * 2;
    int32_t status = STATUS_OK;
    while (status == STATUS_OK && run.fed_bytes < pcm.size()) {
        const size_t bytes = std::min(block_bytes, pcm.size() - run.fed_bytes);
        status = siggen().feed(generator, pcm.data() + run.fed_bytes, static_cast<uint32_t>(bytes),
                               nullptr);
        run.fed_bytes += bytes;
    }
    if (status != STATUS_COMPLETE) {
        fail(std::string(c.name) + ": the fingerprint did not complete");
    }
    if (measure_memory) {
        run.complete_bytes = bytes_in_use() - before;
    }
    uint32_t size = 0;
    if (siggen().get_result_size(generator, &size, nullptr) != STATUS_OK) {
        fail("GetResultSize failed");
    }
    std::vector<char> buffer(size);
    if (siggen().get_result(generator, buffer.data(), size, nullptr) != STATUS_OK) {
        fail("GetResult failed");
    }
    if (measure_memory) {
        run.document.assign(buffer.data(), size);
    }
    siggen().destroy_generator(&generator, nullptr);
    return run;
}

// The document without its two timing figures, which change from run to run.
std::string without_timing(std::string document) {
    for (const char* name : {"<COMP_TIME", "<TOTAL_TIME"}) {
        const size_t open = document.find(name);
        const size_t close = open == std::string::npos ? open : document.find('<', open + 1);
        if (close != std::string::npos) {
            document.erase(open, close - open);
        }
    }
    return document;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of batches of fingerprints over about `budget` seconds: the
// least disturbed by other work on the machine.
double best_seconds_per_fingerprint(const Case& c, const std::vector<uint8_t>& pcm, double budget) {
    const auto start = std::chrono::steady_clock::now();
    double best = 1e9;
    do {
        constexpr int kBatch = 10;
        const auto batch_start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            fingerprint(c, pcm, false);
        }
        best = std::min(best, seconds_since(batch_start) / kBatch);
    } while (seconds_since(start) < budget);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double budget = argc > 1 ? std::atof(argv[1]) : 2.0;
    const uint32_t only_rate = argc > 2 ? static_cast<uint32_t>(std::atol(argv[2])) : 0;
    if (!(budget > 0.0)) {
        fail("usage: bench_module_speed [SECONDS_PER_CASE [RATE]]");
    }
    bool all_met = true;
    std::printf("%-16s %10s %10s %12s %10s\n", "input", "ms/print", "x real", "target", "");
    for (const Case& c : kCases) {
        if (only_rate != 0 && c.rate != only_rate) {
            continue;
        }
        const std::vector<uint8_t> pcm = music_like_pcm(c.rate, c.channels);
        const Run first = fingerprint(c, pcm, true);
        if (without_timing(fingerprint(c, pcm, true).document) != without_timing(first.document)) {
            fail(std::string(c.name) + ": the document changed between runs");
        }
        const double seconds = best_seconds_per_fingerprint(c, pcm, budget);
        const double audio = static_cast<double>(first.fed_bytes) / (c.rate * c.channels * 2.0);
        const double speed = audio / seconds;
        const bool met = speed >= c.target;
        all_met = all_met && met;
        std::printf("%-16s %10.3f %10.0f %11.0fx %10s\n", c.name, seconds * 1e3, speed, c.target,
                    met ? "met" : "MISSED");
        if (c.rate == 44100) {
            const bool small = static_cast<double>(first.created_bytes) <= kTargetGeneratorBytes;
            all_met = all_met && small;
            std::printf(
                "default generator: %zu bytes once created (target %.0f: %s), %zu bytes "
                "when complete\n",
                first.created_bytes, kTargetGeneratorBytes, small ? "met" : "MISSED",
                first.complete_bytes);
        }
    }
    std::printf("%s\n", all_met ? "all targets met" : "some targets missed");
    return 0;
}
