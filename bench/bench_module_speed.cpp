// SPDX-License-Identifier: Apache-2.0
// Speed of complete default fingerprints through the module's C interface, on
// one thread: create, feed 4096-frame blocks until the generator reports
// completion, fetch the result document, destroy. Prints, for 44.1 kHz
// stereo, 48 kHz stereo and 22.05 kHz mono 16-bit input, the time per
// fingerprint (CPU time of the one thread) and the audio seconds it took per
// second (x real time), and the bytes a generator for that input holds once
// created and once complete (as the C library's allocator counts them).
//
// Usage: bench_module_speed [SECONDS_PER_CASE [RATE]]   (default 2 s, every case;
// a RATE runs only the case of that input rate, for profiling)
// Build with -DCMAKE_BUILD_TYPE=Release -DBRIVELSTONE_BUILD_BENCH=ON; pin it to
// one core with taskset for steadier figures.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brivelstone/module_interface.h"
#include "support/music_like_pcm.h"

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

// CPU time of this thread: on a busy machine, time spent waiting for a
// processor is not the module's.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The fastest of batches of fingerprints over about `budget` seconds: the
// least disturbed by other work on the machine.
double best_seconds_per_fingerprint(const Case& c, const std::vector<uint8_t>& pcm, double budget) {
    const double start = thread_seconds();
    double best = 1e9;
    do {
        constexpr int kBatch = 10;
        const double batch_start = thread_seconds();
        for (int i = 0; i < kBatch; ++i) {
            fingerprint(c, pcm, false);
        }
        best = std::min(best, (thread_seconds() - batch_start) / kBatch);
    } while (thread_seconds() - start < budget);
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
        const auto frames = static_cast<uint32_t>(kAudioSeconds * c.rate);
        const std::vector<uint8_t> pcm = music_like_pcm(frames, c.channels, c.rate);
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
        const bool small = static_cast<double>(first.created_bytes) <= kTargetGeneratorBytes;
        all_met = all_met && small;
        std::printf(
            "  generator: %zu bytes once created (target %.0f: %s), %zu bytes when complete\n",
            first.created_bytes, kTargetGeneratorBytes, small ? "met" : "MISSED",
            first.complete_bytes);
    }
    std::printf("%s\n", all_met ? "all targets met" : "some targets missed");
    return 0;
}
