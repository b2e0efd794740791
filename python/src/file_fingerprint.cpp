// SPDX-License-Identifier: Apache-2.0
#include "file_fingerprint.h"

#include <brivelstone/host/generator.h>

#include <map>
#include <mutex>
#include <utility>

#include "brivelstone/kit/fingerprint_job.h"
#include "brivelstone/kit/settings_probe.h"
#include "error_translation.h"

namespace brivelstone::python {
namespace {

// The format the program's own settings probe uses.
constexpr uint32_t kProbeChannels = 2;
constexpr uint32_t kProbeRate = 44100;

// A refusal with the module's status and code, which the program's probe
// keeps to its message.
void check_settings(const Module& module, const std::string& config_text) {
    try {
        Generator probe(module, kProbeChannels, kProbeRate, 16, config_text);
    } catch (const GeneratorError& error) {
        if (error.status() == STATUS_NO_MEMORY)
            throw;
        const std::string cause = error.message().empty() ? error.what() : error.message();
        throw ExtensionError(ErrorKind::Refused, "the module refused the settings: " + cause,
                             error.status(), error.code(), error.message(), "refused");
    }
}

ExtensionError job_error(const kit::JobOutcome& outcome) {
    switch (outcome.error_kind) {
        case kit::ErrorKind::TooShort:
        case kit::ErrorKind::NoSignal:
            return ExtensionError(outcome.error_kind == kit::ErrorKind::NoSignal
                                      ? ErrorKind::NoSignal
                                      : ErrorKind::TooShort,
                                  outcome.error, STATUS_NOT_READY, STATUS_NOT_READY, {},
                                  kit::error_kind_name(outcome.error_kind));
        case kit::ErrorKind::Refused:
            return ExtensionError(ErrorKind::Refused, outcome.error, 0, 0, {}, "refused");
        default:
            return ExtensionError(ErrorKind::Audio, outcome.error, 0, 0, {},
                                  kit::error_kind_name(outcome.error_kind), outcome.system_error);
    }
}

}  // namespace

// The probe of a configuration, made once per module file and text: a batch of
// files with the same settings probes them once, as the program does.
kit::ProbedSettings probed_settings(const ModuleHandle& module, const std::string& config_text) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, kit::ProbedSettings> probed;
    // Few distinct settings are ever used; the bound keeps a program that
    // makes a new text per call from growing without end.
    constexpr size_t kMaxProbed = 64;
    const auto key = std::make_pair(module->path(), config_text);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = probed.find(key);
        if (found != probed.end())
            return found->second;
    }
    check_settings(*module, config_text);
    kit::ProbedSettings result;
    try {
        result = kit::probe_settings(*module, config_text, "", std::nullopt);
    } catch (const kit::SettingsRefused& error) {
        throw ExtensionError(ErrorKind::Refused, error.what(), 0, 0, {}, "refused");
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (probed.size() >= kMaxProbed)
        probed.clear();
    probed.emplace(key, result);
    return result;
}

FileFingerprint fingerprint_file(const ModuleHandle& module, const std::string& path,
                                 const std::string& config_text) {
    const kit::ProbedSettings probed = probed_settings(module, config_text);
    kit::JobSettings settings;
    settings.config_text = config_text;
    settings.needed_seconds = probed.needed_seconds;
    settings.silence_probe_config = probed.silence_probe_config;
    kit::JobOutcome outcome = kit::fingerprint_input(*module, path, settings);
    if (!outcome.ok)
        throw job_error(outcome);
    return FileFingerprint{std::move(outcome.document_text), std::move(outcome.audio_format)};
}

}  // namespace brivelstone::python
