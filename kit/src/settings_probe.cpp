// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/settings_probe.h"

#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/host/work_order.h>

#include <cstdlib>

#include "brivelstone/kit/config_grammar.h"
#include "brivelstone/kit/config_text.h"
#include "brivelstone/kit/fingerprint_job.h"
#include "brivelstone/kit/result_document_reader.h"

namespace brivelstone::kit {
namespace {

constexpr uint32_t kProbeChannels = 2;
constexpr uint32_t kProbeRate = 44100;
constexpr uint32_t kProbeBits = 16;
// The silence probe keeps the settings that decide where the signal starts
// (silence detector, analysis rate) and analyses one tiny frame once it has
// begun, so it costs little and completes right after the leading silence.
constexpr const char* kProbeFrameLog2 = "8";
constexpr const char* kProbeFrameSamples = "256";
// Per sample of an analysis frame: the frame ring, the transform's tables
// and work space, the band tables (measured: about 40 bytes).
constexpr uint64_t kBytesPerFrameSample = 40;
constexpr uint64_t kFixedJobBytes = uint64_t{4} << 20;

// The check (config_grammar.h) knows the module's grammar by a second
// implementation; this asks the module itself whether it read the text, so
// that the two drifting apart is one usage error, not a silent default run.
void confirm_module_reads(const Module& module, uint32_t channels, uint32_t rate, uint32_t bits,
                          const std::string& config_text) {
    std::string asking;
    try {
        asking = config_text_asking_raw(config_text, read_config_as_module(config_text));
    } catch (const ConfigError& error) {
        throw SettingsRefused(std::string("the configuration text: ") + error.what());
    }
    Generator raw(module, channels, rate, bits, asking);
    std::optional<std::string> result;
    try {
        result = raw.result();
    } catch (const GeneratorError&) {
        return;  // out of storage, say: no word on the text either way
    }
    if (!result) {
        throw SettingsRefused(
            "the module did not read the configuration text: it would ignore it and use its "
            "defaults");
    }
}

}  // namespace

uint64_t estimated_job_bytes(uint32_t frame_samples, uint32_t generators) {
    return kFixedJobBytes + kBytesPerFrameSample * frame_samples * generators;
}

ProbedSettings probe_settings(const Module& module, const std::string& config_text,
                              const std::string& work_order_id,
                              const std::optional<RawPcmFormat>& raw_pcm) {
    const uint32_t channels = raw_pcm ? raw_pcm->channels : kProbeChannels;
    const uint32_t rate = raw_pcm ? raw_pcm->sample_rate : kProbeRate;
    const uint32_t bits = raw_pcm ? raw_pcm->bits_per_sample : kProbeBits;
    try {
        Generator probe(module, channels, rate, bits, config_text);
        if (!config_text.empty())
            confirm_module_reads(module, channels, rate, bits, config_text);
        if (!work_order_id.empty()) {
            WorkOrder work_order(module, probe);
            work_order.set_id(work_order_id);
        }
    } catch (const GeneratorError& error) {
        const std::string cause =
            error.message().empty() ? status_name(error.status()) : error.message();
        throw SettingsRefused("the module refused the settings: " + cause, error.status(),
                              error.code(), error.message());
    } catch (const WorkOrderError& error) {
        throw SettingsRefused(std::string("the module refused the work order: ") + error.what());
    }

    ProbedSettings probed;
    // A Raw result can be written before any audio: it echoes the settings
    // in force, defaults included.
    try {
        Generator raw(module, channels, rate, bits,
                      config_text_with(config_text, {{"OUTPUT_FORMAT", "Raw"}}));
        if (const std::optional<std::string> text = raw.result()) {
            const ResultDocument echo = parse_result_document(*text);
            probed.needed_seconds = needed_seconds(echo);
            if (const std::optional<std::string> log2 = echo.config_value("LOG2_FRAME_SAMPLES")) {
                const long value = std::strtol(log2->c_str(), nullptr, 10);
                if (value >= 0 && value < 32)
                    probed.frame_samples = uint32_t{1} << value;
            }
        }
    } catch (const std::exception&) {
        // The messages then say less; the fingerprints are unaffected.
    }
    const std::string silence_config =
        config_text_with(config_text, {{"OUTPUT_FORMAT", "Raw"},
                                       {"LOG2_FRAME_SAMPLES", kProbeFrameLog2},
                                       {"FRAME_SAMPLE_OFFSET", kProbeFrameSamples},
                                       {"FRAME_COUNT", "1"},
                                       {"FRAME_OFFSET", "0"},
                                       {"HIST_EQ_BIN_COUNT", "0"},
                                       {"FREQ_BAND_LIST", "0 0"}});
    try {
        Generator silence(module, channels, rate, bits, silence_config);
        probed.silence_probe_config = silence_config;
    } catch (const GeneratorError&) {
        // Left empty: the messages say less.
    }
    return probed;
}

}  // namespace brivelstone::kit
