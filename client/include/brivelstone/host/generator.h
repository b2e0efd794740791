// SPDX-License-Identifier: Apache-2.0
// One signature generator of a loaded module, as an RAII object: created from
// an audio format and an optional configuration text, destroyed with itself.
// Every status other than the ones an operation expects becomes a
// GeneratorError carrying the status, the module's internal code and the
// message of the error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brivelstone/module_interface.h"

namespace brivelstone {

class Module;

// Sample frames per Feed call that the brivelstone program uses. The module
// looks for the start of the signal within each block it is fed, so feeding
// the same audio in blocks of another size can move the detected start by a
// few samples and change the fingerprint: a host that must match the
// program's fingerprints feeds blocks of exactly this many frames (feed_all
// does), the last one shorter.
inline constexpr uint32_t kDefaultBlockFrames = 4096;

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
    // Cuts audio of any length, over any number of calls, into blocks of
    // exactly `block_frames` sample frames and feeds each whole block; a
    // partial block waits for the next call or for finish_feeding. True once
    // the fingerprint is complete (the rest is not fed).
    bool feed_all(const void* data, size_t byte_count, uint32_t block_frames = kDefaultBlockFrames);
    // Feeds what feed_all still holds (the last, shorter block) at the end of
    // the input; true when the fingerprint is complete.
    bool finish_feeding();
    // The completion query: true when the module has heard enough.
    bool is_complete();
    void reset();
    // Byte offset in `data` at which the audio proper begins, or nothing when
    // the block is silent throughout and no longer than the module's probe
    // (1024 samples at the analysis rate); a block silent for longer gives the
    // bytes of the probe. The module runs its own converter and detector for
    // this and leaves them so: reset() afterwards to fingerprint the audio as
    // a fresh generator does.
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
    uint32_t frame_bytes_ = 0;
    bool complete_ = false;
    std::vector<unsigned char> pending_;  // feed_all's partial block
};

}  // namespace brivelstone
