// SPDX-License-Identifier: Apache-2.0
// The settings tried once before a batch: a generator created with them, so
// that a value the module refuses is one usage error in the module's own
// words rather than one failure per file, and what the messages and the
// memory estimate of the batch need to know about them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "brivelstone/kit/audio_source.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::kit {

// A refusal in the module's words; with the module's status, code and
// message when the module refused (not the text's reading), for the hosts
// that show them.
class SettingsRefused : public std::runtime_error {
public:
    explicit SettingsRefused(const std::string& what, int32_t status = 0, int32_t code = 0,
                             std::string message = {})
        : std::runtime_error(what), status_(status), code_(code), message_(std::move(message)) {}
    int32_t status() const { return status_; }
    int32_t code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    int32_t status_;
    int32_t code_;
    std::string message_;
};

struct ProbedSettings {
    double needed_seconds = 0;         // audio needed after the leading silence
    uint32_t frame_samples = 0;        // analysis frame length; 0 unknown
    std::string silence_probe_config;  // see JobSettings; empty when it cannot be made
};

// Creates a generator with `config_text` (for the declared raw format, or
// 16-bit stereo at 44.1 kHz) and attaches `work_order_id` when given.
// Throws SettingsRefused with the module's message when it refuses.
ProbedSettings probe_settings(const Module& module, const std::string& config_text,
                              const std::string& work_order_id,
                              const std::optional<RawPcmFormat>& raw_pcm);

// Rough bytes one job holds with `generators` generators at once, each with
// frames of `frame_samples` samples.
uint64_t estimated_job_bytes(uint32_t frame_samples, uint32_t generators = 1);

}  // namespace brivelstone::kit
