// SPDX-License-Identifier: Apache-2.0
// The module's own time per fingerprint, through the C++ client and nothing
// else: interleaved 16-bit PCM read once into memory, then fingerprinted
// REPEATS times in 4096-frame blocks until the module is complete. The Python
// benchmark (bench/python-benchmark) compares its binding with this.
// Usage: bench_module_time MODULE RATE CHANNELS REPEATS < pcm
#include <brivelstone/host/client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MODULE RATE CHANNELS REPEATS < pcm\n", argv[0]);
        return 2;
    }
    const auto rate = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto channels = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const int repeats = std::max(1, std::atoi(argv[4]));
    std::freopen(nullptr, "rb", stdin);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(std::cin)),
                                  std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::copy_n(bytes.data(), pcm.size() * 2, reinterpret_cast<char*>(pcm.data()));
    const size_t frames = pcm.size() / channels;
    constexpr size_t kBlockFrames = 4096;

    const brivelstone::Module module = brivelstone::Module::load(argv[1]);
    std::vector<double> seconds;
    size_t document_size = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = std::chrono::steady_clock::now();
        brivelstone::Generator generator(module, channels, rate, 16);
        for (size_t at = 0; at < frames; at += kBlockFrames) {
            const size_t count = std::min(kBlockFrames, frames - at);
            if (generator.feed(pcm.data() + at * channels,
                               static_cast<uint32_t>(count * channels * 2)))
                break;
        }
        document_size = generator.result().value_or("").size();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.9f %zu\n", seconds[seconds.size() / 2], document_size);
    return document_size != 0 ? 0 : 1;
}
