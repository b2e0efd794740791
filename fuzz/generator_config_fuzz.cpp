// SPDX-License-Identifier: Apache-2.0
// Fuzz target of the configuration text through CreateGenerator.
//
// The first input byte picks the declared audio format; the rest is the
// configuration text (generator_audio_fuzz.cpp feeds more audio, at extreme
// rates too). A generator that is created is fed a short block of
// audio and asked for its result; every status and report is checked, and
// the thread must hold no module blocks after each input.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_kernels.h"
#include "fuzz_support.h"
#include "module/interface_tables.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kChannels[] = {1, 2, 6, 0};
constexpr uint32_t kRates[] = {44100, 22050, 8000, 48000, 11025, 96000, 1, 0};
constexpr uint32_t kBits[] = {16, 8, 24, 0};

// Frames fed at least: at tiny input rates, enough to fill the converter's
// window and give analysis samples.
constexpr uint32_t kMinToneFrames = 32;

// Half a second of a deterministic tone in the declared format (at least
// kMinToneFrames frames, at most 8192).
std::vector<uint8_t> tone(uint32_t channels, uint32_t rate, uint32_t bits) {
    uint32_t frames = rate / 2 < 8192 ? rate / 2 : 8192;
    frames = frames > kMinToneFrames || rate == 0 ? frames : kMinToneFrames;
    const uint32_t bytes_per_sample = bits / 8;
    std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * bytes_per_sample);
    size_t at = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const int32_t value = static_cast<int32_t>((f * 37u) % 200u) * 100 - 10000;
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t b = 0; b < bytes_per_sample; ++b) {
                out[at++] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * b));
            }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz_choose_kernels();
    const uint32_t channels = kChannels[data[0] & 3];
    const uint32_t rate = kRates[(data[0] >> 2) & 7];
    const uint32_t bits = kBits[(data[0] >> 5) & 3];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int64_t live_before = mem_test_counters().live_blocks;

    const SigGenInterface& siggen = siggen_interface_table;
    void* generator = nullptr;
    ErrorReport report{};
    const int32_t created =
        siggen.create_generator(channels, rate, bits, text.c_str(), &generator, &report);
    fuzz_check_report(created, report, {0, 7, 10}, "CreateGenerator");
    fuzz_require((created == STATUS_OK) == (generator != nullptr), "handle and status disagree");
    fuzz_require(created == STATUS_OK || report.code == (created == 7 ? 3 : 4), "creation code");
    if (generator != nullptr) {
        const std::vector<uint8_t> audio = tone(channels, rate, bits);
        if (!audio.empty()) {
            const int32_t fed =
                siggen.feed(generator, audio.data(), static_cast<uint32_t>(audio.size()), &report);
            fuzz_check_report(fed, report, {0, 1, 7}, "Feed");
        }
        const int32_t query = siggen.feed(generator, nullptr, 0, &report);
        fuzz_check_report(query, report, {1, 2}, "Feed query");
        fuzz_fetch_result(siggen, generator);
        fuzz_require(siggen.destroy_generator(&generator, &report) == STATUS_OK, "destroy");
        fuzz_require(generator == nullptr, "handle after destroy");
    }
    fuzz_require(mem_test_counters().live_blocks == live_before, "module blocks left allocated");
    return 0;
}
