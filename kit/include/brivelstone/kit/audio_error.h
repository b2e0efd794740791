// SPDX-License-Identifier: Apache-2.0
// Why one input gave no fingerprint, as a kind that scripts can test and
// words that people read. Shared by every command that reads audio.
#pragma once

#include <stdexcept>
#include <string>

namespace brivelstone::kit {

enum class ErrorKind {
    CannotOpen,         // the path cannot be opened or read
    UnsupportedFormat,  // no decoder reads it
    DecodeFailed,       // the data inside is broken
    TooShort,           // the audio ends before the module has heard enough
    NoSignal,           // nothing but silence (in the whole file, or the first --max-seconds)
    Refused,            // the module refused this input's format or the work order
};

// "cannot_open", "unsupported_format", "decode_failed", "too_short",
// "no_signal", "refused": the names the JSON error records carry.
const char* error_kind_name(ErrorKind kind);

class AudioError : public std::runtime_error {
public:
    AudioError(ErrorKind kind, const std::string& what, int system_error = 0)
        : std::runtime_error(what), kind_(kind), system_error_(system_error) {}
    ErrorKind kind() const { return kind_; }
    // The system's errno when opening or reading failed (ENOENT, EACCES,
    // EISDIR ...), 0 otherwise.
    int system_error() const { return system_error_; }

private:
    ErrorKind kind_;
    int system_error_;
};

}  // namespace brivelstone::kit
