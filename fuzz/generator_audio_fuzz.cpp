// SPDX-License-Identifier: Apache-2.0
// Fuzz target of a configuration text fed audio, at the configured analysis
// rate or at extreme input rates.
//
// Input layout:
//   byte 0     bits 0-1 the channel count (1, 2, 255, 65535), bit 2 the sample
//              size (16 or 8 bits), bits 3-6 the input rate (kRates), bit 7:
//              EstimateSignalStart on the first block before feeding
//   bytes 1-4  an input rate, little-endian, for the rate taken from the input
//   byte 5     bits 0-5 how much audio (1 to 64 frames, scaled up with the rate
//              to about a tenth of a second), bit 6 a silent first half,
//              bit 7 a Reset and the audio fed again
//   byte 6     bits 0-2 the frames per Feed (kBlockFrames)
//   the rest   the configuration text
// Every status and report is checked, the result is fetched, and the thread
// must hold no module blocks after each input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_kernels.h"
#include "fuzz_support.h"
#include "module/interface_tables.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kChannels[] = {1, 2, 255, 65535};
// The rate written as SAMPLE_RATE (pass-through), the rate in bytes 1-4, and
// rates that upsample or downsample by huge factors, or lie at or beyond
// the accepted ones.
constexpr uint32_t kRateConfigured = 0;
constexpr uint32_t kRateFromInput = 1;
constexpr uint32_t kRates[] = {
    kRateConfigured, kRateFromInput, 1,      2,       7,       11,         12, 500, 600, 8000,
    11025,           44100,          999999, 1000000, 1000001, 0xFFFFFFFFu};
constexpr uint32_t kBlockFrames[] = {1, 2, 3, 7, 64, 511, 4096, 0xFFFFFFFFu};
constexpr size_t kHeaderBytes = 7;
constexpr uint32_t kMaxFrames = 8192;
constexpr size_t kMaxAudioBytes = size_t{4} << 20;
constexpr uint32_t kDefaultAnalysisRate = 11025;

// The SAMPLE_RATE the text writes, as a whole number of Hz, or the default.
uint32_t configured_rate(const std::string& text) {
    const char key[] = "<SAMPLE_RATE>";
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        return kDefaultAnalysisRate;
    }
    const double value = std::strtod(text.c_str() + at + sizeof key - 1, nullptr);
    return value >= 1.0 && value <= 4294967295.0 ? static_cast<uint32_t>(value)
                                                 : kDefaultAnalysisRate;
}

// `frames` frames of a triangle and pseudo-random steps on every channel,
// silent in the first half when asked.
std::vector<uint8_t> audio(uint32_t channels, uint32_t bits, uint32_t frames, bool silent_start) {
    const uint32_t bytes_per_sample = bits / 8;
    std::vector<uint8_t> out(size_t{frames} * channels * bytes_per_sample);
    uint32_t noise = 77;
    size_t at = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        noise = noise * 1664525u + 1013904223u;
        const int32_t triangle = static_cast<int32_t>((f * 37u) % 200u) * 150 - 15000;
        const int32_t value = silent_start && f < frames / 2
                                  ? 0
                                  : triangle + static_cast<int32_t>(noise >> 21) - 1024;
        const uint32_t sample =
            bits == 8 ? static_cast<uint32_t>((value >> 8) + 128) : static_cast<uint32_t>(value);
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t b = 0; b < bytes_per_sample; ++b) {
                out[at++] = static_cast<uint8_t>(sample >> (8 * b));
            }
        }
    }
    return out;
}

// Feeds `pcm` in blocks of `block_bytes` until the generator is complete.
void feed_blocks(const SigGenInterface& siggen, void* generator, const std::vector<uint8_t>& pcm,
                 size_t block_bytes) {
    ErrorReport report{};
    for (size_t at = 0; at < pcm.size(); at += block_bytes) {
        const size_t left = pcm.size() - at;
        const auto count = static_cast<uint32_t>(left < block_bytes ? left : block_bytes);
        const int32_t fed = siggen.feed(generator, pcm.data() + at, count, &report);
        fuzz_check_report(fed, report, {0, 1, 7}, "Feed");
        if (fed != STATUS_OK) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    fuzz_choose_kernels();
    const uint32_t channels = kChannels[data[0] & 3];
    const uint32_t bits = (data[0] & 4) != 0 ? 8 : 16;
    const std::string text(reinterpret_cast<const char*>(data + kHeaderBytes), size - kHeaderBytes);
    uint32_t rate = kRates[(data[0] >> 3) & 15];
    if (rate == kRateConfigured) {
        rate = configured_rate(text);
    } else if (rate == kRateFromInput) {
        rate = uint32_t{data[1]} | (uint32_t{data[2]} << 8) | (uint32_t{data[3]} << 16) |
               (uint32_t{data[4]} << 24);
    }
    const bool estimate_first = (data[0] & 0x80) != 0;
    const uint32_t scale = rate / 640 > 1 ? rate / 640 : 1;
    uint64_t frames = uint64_t{1 + (data[5] & 63u)} * scale;
    frames = frames < kMaxFrames ? frames : kMaxFrames;
    const size_t frame_bytes = size_t{channels} * (bits / 8);
    if (frames * frame_bytes > kMaxAudioBytes) {
        frames = kMaxAudioBytes / frame_bytes;
    }
    const bool silent_start = (data[5] & 0x40) != 0;
    const bool feed_again = (data[5] & 0x80) != 0;
    const uint64_t block_frames = kBlockFrames[data[6] & 7];
    const uint64_t block_bytes = block_frames * frame_bytes;
    const int64_t live_before = mem_test_counters().live_blocks;

    const SigGenInterface& siggen = siggen_interface_table;
    void* generator = nullptr;
    ErrorReport report{};
    const int32_t created =
        siggen.create_generator(channels, rate, bits, text.c_str(), &generator, &report);
    fuzz_check_report(created, report, {0, 7, 10}, "CreateGenerator");
    fuzz_require((created == STATUS_OK) == (generator != nullptr), "handle and status disagree");
    if (generator != nullptr) {
        const std::vector<uint8_t> pcm =
            audio(channels, bits, static_cast<uint32_t>(frames), silent_start);
        const size_t block =
            block_bytes < pcm.size() ? static_cast<size_t>(block_bytes) : pcm.size();
        if (estimate_first) {
            uint32_t offset = 0;
            const int32_t estimated = siggen.estimate_signal_start(
                generator, pcm.data(), static_cast<uint32_t>(block), &offset, &report);
            fuzz_check_report(estimated, report, {0, 7}, "EstimateSignalStart");
            fuzz_require(estimated != STATUS_OK || offset == 0xFFFFFFFFu || offset < block,
                         "signal start beyond the block");
        }
        feed_blocks(siggen, generator, pcm, block);
        const int32_t query = siggen.feed(generator, nullptr, 0, &report);
        fuzz_check_report(query, report, {1, 2}, "Feed query");
        fuzz_fetch_result(siggen, generator);
        if (feed_again) {
            const int32_t reset = siggen.reset(generator, &report);
            fuzz_check_report(reset, report, {0}, "Reset");
            feed_blocks(siggen, generator, pcm, block);
            fuzz_fetch_result(siggen, generator);
        }
        fuzz_require(siggen.destroy_generator(&generator, &report) == STATUS_OK, "destroy");
        fuzz_require(generator == nullptr, "handle after destroy");
    }
    fuzz_require(mem_test_counters().live_blocks == live_before, "module blocks left allocated");
    return 0;
}
