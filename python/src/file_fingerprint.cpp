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

ExtensionError job_error(const kit::JobOutcome& outcome) {
    const ErrorKind kind = class_of(outcome.error_kind);
    // The module is not ready: it has not heard enough.
    const int32_t status =
        kind == ErrorKind::TooShort || kind == ErrorKind::NoSignal ? STATUS_NOT_READY : 0;
    return ExtensionError(kind, outcome.error, status, status, {},
                          kit::error_kind_name(outcome.error_kind),
                          kind == ErrorKind::Audio ? outcome.system_error : 0);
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
    kit::ProbedSettings result;
    try {
        result = kit::probe_settings(*module, config_text, "", std::nullopt);
    } catch (...) {
        rethrow_as_extension_error();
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
