// SPDX-License-Identifier: Apache-2.0
// Fingerprints 16 s of a synthetic chord through the installed client and
// module; exit status 0 when a 30-value fingerprint comes back.
#include <brivelstone/host/client.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

// Builds the whole signal in memory as 16-bit little-endian mono, feeds it to a generator in
// blocks and prints the resulting document. A missing result, an exception or a wrong value count
// gives exit status 1.
int main() {
    constexpr uint32_t kRate = 11025;
    constexpr double kPi = 3.14159265358979323846;
    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < 16 * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The third tone steps up each second: at t = 2.5 its factor is 1.2, or about 395.5 Hz.
        const double chord = std::sin(2 * kPi * 220 * t) + std::sin(2 * kPi * 277.2 * t) +
                             std::sin(2 * kPi * 329.6 * t * (1 + 0.1 * std::floor(t)));
        // Three sines sum to at most 3, so the peak of 18000 fits in int16_t. The decay restarts
        // each second.
        const auto sample = static_cast<int16_t>(6000 * chord * std::exp(-std::fmod(t, 1.0)));
        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xFF));
        pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
    try {
        const brivelstone::Module module = brivelstone::Module::load(MODULE_FILE);
        brivelstone::Generator generator(module, 1, kRate, 16);
        // 8192 bytes are 4096 whole samples, so no sample is split between calls.
        for (size_t at = 0; at < pcm.size(); at += 8192) {
            const size_t n = std::min<size_t>(8192, pcm.size() - at);
            if (generator.feed(pcm.data() + at, static_cast<uint32_t>(n)))
                break;
        }
        const auto result = generator.result();
        if (!result) {
            std::fprintf(stderr, "consumer: no fingerprint\n");
            return 1;
        }
        std::fputs(result->c_str(), stdout);
        return result->find("COUNT=\"30\"") != std::string::npos ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "consumer: %s\n", error.what());
        return 1;
    }
}
