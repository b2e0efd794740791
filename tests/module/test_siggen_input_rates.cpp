// SPDX-License-Identifier: Apache-2.0
// Tiny input rates as a host feeds them: each input frame becomes up to
// hundreds of thousands of analysis samples. The first Feed must work with the
// kernels picked for this processor and with the portable ones that the
// 32-bit builds run, and both must give the same document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siggen_support.h"
#include "support/portable_kernels.h"

namespace {

// Mono 16-bit PCM at any rate: a triangle and pseudo-random steps, loud from
// the first frame, the same bytes on every platform.
std::vector<uint8_t> loud_mono(uint32_t frames) {
    std::vector<uint8_t> bytes;
    uint32_t noise = 2024;
    for (uint32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const int32_t value = triangle(i, 7, 12000) + static_cast<int32_t>(noise >> 22) - 512;
        const auto word = static_cast<uint16_t>(value);
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return bytes;
}

struct FedRun {
    int32_t first_feed;  // status of the first Feed
    int32_t last_feed;
    std::string document;  // timing masked
};

// Creates a mono 16-bit generator at `input_rate`, feeds blocks of
// `block_frames` until it is complete (or `frames` run out) and fetches the
// document.
FedRun run_at(uint32_t input_rate, const std::string& config, uint32_t frames,
              uint32_t block_frames) {
    FedRun run{-1, -1, "<not created>"};
    void* generator = nullptr;
    ErrorReport report{};
    const int32_t created = siggen().create_generator(
        1, input_rate, 16, config.empty() ? nullptr : config.c_str(), &generator, &report);
    EXPECT_EQ(created, STATUS_OK) << report.message;
    if (created != STATUS_OK) {
        return run;
    }
    const std::vector<uint8_t> audio = loud_mono(frames);
    run.first_feed = siggen().feed(generator, audio.data(), 2 * block_frames, &report);
    run.last_feed = run.first_feed;
    for (size_t at = 2 * block_frames; at < audio.size() && run.last_feed == STATUS_OK;
         at += 2 * block_frames) {
        const size_t left = audio.size() - at;
        const auto count = static_cast<uint32_t>(left < 2 * block_frames ? left : 2 * block_frames);
        run.last_feed = siggen().feed(generator, audio.data() + at, count, &report);
    }
    run.document = mask_timing(fetch_result(generator));
    siggen().destroy_generator(&generator, nullptr);
    return run;
}

}  // namespace

TEST(SiggenInputRates, TinyInputRatesFingerprintAlikeOnEveryKernel) {
    const uint32_t input_rates[] = {1, 7, 500, 600};
    // The default analysis rate, and others below and above it.
    const uint32_t analysis_rates[] = {11025, 8000, 44100, 100000};
    for (uint32_t analysis_rate : analysis_rates) {
        const std::string rate_key =
            analysis_rate == 11025
                ? std::string()
                : "<SAMPLE_RATE>" + std::to_string(analysis_rate) + "</SAMPLE_RATE>";
        // As configured (the default rate: no text at all), where the initial
        // silence of a slowly interpolated stream may never end; and with
        // silence skipping off, so that the twelve frames complete.
        const std::string configs[] = {
            rate_key.empty() ? std::string() : "<c><BV_CONFIG>" + rate_key + "</BV_CONFIG></c>",
            "<c><BV_CONFIG>" + rate_key +
                "<SKIP_INITIAL_SILENCE>0</SKIP_INITIAL_SILENCE></BV_CONFIG></c>"};
        for (uint32_t input_rate : input_rates) {
            for (const std::string& config : configs) {
                const bool skipping = config.find("SKIP_INITIAL_SILENCE") == std::string::npos;
                SCOPED_TRACE(std::to_string(input_rate) + " Hz to " +
                             std::to_string(analysis_rate) + (skipping ? "" : ", no skipping"));
                // The twelve default frames take 156672 analysis samples; feed
                // a fifth more, and the converter's window of some 20 input
                // frames, in blocks of about a tenth of a second.
                const uint64_t needed = uint64_t{156672} * 6 / 5 * input_rate / analysis_rate + 32;
                const uint32_t block = input_rate / 10 > 0 ? input_rate / 10 : 1;
                std::vector<FedRun> runs;
                for (const KernelChoice& choice : KERNEL_CHOICES) {
                    SCOPED_TRACE(choice.name);
                    const KernelChoiceScope kernels(choice.portable);
                    runs.push_back(
                        run_at(input_rate, config, static_cast<uint32_t>(needed), block));
                    const FedRun& run = runs.back();
                    EXPECT_TRUE(run.first_feed == STATUS_OK || run.first_feed == STATUS_COMPLETE)
                        << run.first_feed;
                    if (!skipping) {
                        EXPECT_EQ(run.last_feed, STATUS_COMPLETE);
                        EXPECT_EQ(run.document.rfind("<FINGERPRINT ALG=", 0), 0u) << run.document;
                    }
                }
                EXPECT_EQ(runs[0].last_feed, runs[1].last_feed);
                EXPECT_EQ(runs[0].document, runs[1].document);
            }
        }
    }
}
