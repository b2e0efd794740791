// SPDX-License-Identifier: Apache-2.0
// One signature generator of a loaded module, as an RAII object: created from
// an audio format and an optional configuration text, destroyed with itself.
// Every status other than the ones an operation expects becomes a
// GeneratorError carrying the status, the module's internal code and the
// message of the error report.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "brivelstone/module_interface.h"

namespace brivelstone {

class Module;

// The name of an interface status in plain words ("bad argument", "out of storage").
const char* status_name(int32_t status);

class GeneratorError : public std::runtime_error {
public:
    GeneratorError(const std::string& operation, const ErrorReport& report, int32_t status);

    int32_t status() const { return status_; }
    int32_t code() const { return code_; }
    // The report's message; empty when the module gave none.
    const std::string& message() const { return message_; }

private:
    int32_t status_;
    int32_t code_;
    std::string message_;
};

class Generator {
public:
    // Throws GeneratorError when the module refuses the format or the settings.
    // A null or empty configuration text leaves every setting at its default.
    Generator(const Module& module, uint32_t channels, uint32_t sample_rate,
              uint32_t bits_per_sample, const char* config_text = nullptr);
    Generator(const Module& module, uint32_t channels, uint32_t sample_rate,
              uint32_t bits_per_sample, const std::string& config_text);
    Generator(Generator&& other) noexcept;
    Generator& operator=(Generator&& other) noexcept;
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    ~Generator();

    // Feeds one block of whole sample frames; true once the fingerprint is
    // complete (the host may stop feeding).
    bool feed(const void* data, uint32_t byte_count);
    // The completion query: true when the module has heard enough.
    bool is_complete();
    void reset();
    // Byte offset in `data` at which the audio proper begins, or nothing when
    // the block holds no start of signal.
    std::optional<uint32_t> estimate_signal_start(const void* data, uint32_t byte_count);
    // The result document, or nothing when the module cannot produce it yet
    // (not enough audio). The text is cached by the module until reset.
    std::optional<std::string> result();

    // The module's handle, for the work-order table.
    void* handle() const { return handle_; }
    const SigGenInterface& table() const { return *table_; }

private:
    const SigGenInterface* table_ = nullptr;
    void* handle_ = nullptr;
};

}  // namespace brivelstone
