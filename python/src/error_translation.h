// SPDX-License-Identifier: Apache-2.0
// The errors the extension raises, as C++ exceptions that carry what the
// Python exceptions of brivelstone._errors carry (the module's status, its
// internal code and the report's message), and their translation.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "brivelstone/kit/audio_error.h"

namespace brivelstone::python {

// Which Python exception class an error becomes (the names in _errors.py).
enum class ErrorKind {
    Module,    // BrivelstoneError: an unexpected status of the module
    Load,      // ModuleLoadError: the module cannot be loaded
    Refused,   // RefusedError: the module refused the audio format or the settings
    TooShort,  // TooShortError: not enough audio for a fingerprint
    NoSignal,  // NoSignalError: nothing but silence (a TooShortError and a MatchError)
    Audio,     // AudioError: a file cannot be opened or decoded
    Settings,  // SettingsError: a setting the module would not understand
    Match,     // MatchError: the matching library or its index failed
};

class ExtensionError : public std::runtime_error {
public:
    ExtensionError(ErrorKind kind, const std::string& text, int32_t status = 0, int32_t code = 0,
                   std::string message = {}, std::string detail = {}, int system_error = 0)
        : std::runtime_error(text),
          kind_(kind),
          status_(status),
          code_(code),
          message_(std::move(message)),
          detail_(std::move(detail)),
          system_error_(system_error) {}

    ErrorKind kind() const { return kind_; }
    int32_t status() const { return status_; }
    int32_t code() const { return code_; }
    const std::string& message() const { return message_; }
    // A word that sorts errors of one class ("cannot_open", "decode_failed" ...).
    const std::string& detail() const { return detail_; }
    // The system's errno behind a file that failed (0 when none): it makes
    // the error the OSError subclass Python gives for it.
    int system_error() const { return system_error_; }

private:
    ErrorKind kind_;
    int32_t status_;
    int32_t code_;
    std::string message_;
    std::string detail_;
    int system_error_;
};

// The class an input's failure of the kit's kind becomes: too short, no
// signal and refused as such, a file that cannot be opened or decoded an
// AudioError.
ErrorKind class_of(kit::ErrorKind kind);

// Registers the translator of ExtensionError, brivelstone::GeneratorError and
// brivelstone::ModuleError into the classes of brivelstone._errors.
void register_error_translation();

// The ExtensionError for the error being handled (call inside a catch block).
[[noreturn]] void rethrow_as_extension_error();

}  // namespace brivelstone::python
