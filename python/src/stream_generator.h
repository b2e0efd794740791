// SPDX-License-Identifier: Apache-2.0
// One fingerprint fed piece by piece: whatever sizes the caller's chunks
// have, the client's feed_all feeds the module blocks of exactly the
// program's 4096 sample frames and a last shorter block at the end, so any
// chunking gives the result of one call, and one call gives the program's
// result. The block size moves the detected start of the signal by a few
// samples, which is why it is fixed.
#pragma once

#include <brivelstone/host/generator.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "error_translation.h"
#include "module_handle.h"

namespace brivelstone::python {

class StreamGenerator {
public:
    // Throws ExtensionError (Refused) when the module refuses the format or
    // the settings.
    // `explain_failure` feeds the program's silence probe alongside, so that
    // result() can tell silence from audio that ended too early (it costs a
    // second small generator; a caller holding all its audio can instead
    // feed it again to an explaining generator when result() fails).
    StreamGenerator(ModuleHandle module, uint32_t channels, uint32_t sample_rate,
                    const std::string& config_text, bool explain_failure = true);

    uint32_t channels() const { return channels_; }
    uint32_t sample_rate() const { return sample_rate_; }

    // Feeds `frames` interleaved 16-bit frames; true once the module has
    // heard enough (later audio is then not fed). Safe to call without the
    // GIL; calls on one generator from several threads take turns.
    bool feed(const int16_t* samples, size_t frames);
    bool complete();
    // Feeds what is pending and returns the result document, or nothing
    // when the audio was not enough.
    std::optional<std::string> try_result();
    // The same, throwing ExtensionError (TooShort) with the reason instead.
    std::string result();
    // Back to the state after creation, settings kept.
    void reset();

private:
    ExtensionError missing_result_error();

    ModuleHandle module_;
    Generator generator_;
    uint32_t channels_;
    uint32_t sample_rate_;
    double needed_seconds_ = 0;  // after the leading silence, with these settings
    // The program's silence probe, fed alongside until the signal begins, so
    // that a "too short" error can tell silence from audio that ended early.
    std::optional<Generator> silence_probe_;
    bool signal_found_ = false;
    uint64_t frames_given_ = 0;
    bool complete_ = false;
    std::mutex mutex_;
};

}  // namespace brivelstone::python
