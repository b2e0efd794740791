// SPDX-License-Identifier: Apache-2.0
#include "file_fingerprint.h"

#include <brivelstone/host/generator.h>

#include "error_translation.h"
#include "fingerprint_job.h"
#include "settings_probe.h"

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
                             error.status(), error.code(), error.message());
    }
}

ExtensionError job_error(const cli::JobOutcome& outcome) {
    switch (outcome.error_kind) {
        case cli::ErrorKind::TooShort:
            return ExtensionError(ErrorKind::TooShort, outcome.error, STATUS_NOT_READY,
                                  STATUS_NOT_READY, {}, "too_short");
        case cli::ErrorKind::Refused:
            return ExtensionError(ErrorKind::Refused, outcome.error, 0, 0, {}, "refused");
        default:
            return ExtensionError(ErrorKind::Audio, outcome.error, 0, 0, {},
                                  cli::error_kind_name(outcome.error_kind));
    }
}

}  // namespace

FileFingerprint fingerprint_file(const ModuleHandle& module, const std::string& path,
                                 const std::string& config_text) {
    check_settings(*module, config_text);
    cli::JobSettings settings;
    settings.config_text = config_text;
    try {
        const cli::ProbedSettings found =
            cli::probe_settings(*module, config_text, "", std::nullopt);
        settings.needed_seconds = found.needed_seconds;
        settings.silence_probe_config = found.silence_probe_config;
    } catch (const cli::SettingsRefused& error) {
        throw ExtensionError(ErrorKind::Refused, error.what());
    }
    cli::JobOutcome outcome = cli::fingerprint_input(*module, path, settings);
    if (!outcome.ok)
        throw job_error(outcome);
    return FileFingerprint{std::move(outcome.document_text), std::move(outcome.audio_format)};
}

double needed_seconds(const Module& module, const std::string& config_text) {
    try {
        return cli::probe_settings(module, config_text, "", std::nullopt).needed_seconds;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace brivelstone::python
