// SPDX-License-Identifier: Apache-2.0
// One fingerprint fed piece by piece: whatever sizes the caller's chunks
// have, the module is fed blocks of exactly `block_frames` sample frames
// (the program's 4096 by default) and a last shorter block at the end, so
// any chunking gives the result of one call, and one call gives the
// program's result. The block size moves the detected start of the signal
// by a few samples, which is why it is fixed here.
#pragma once

#include <brivelstone/host/generator.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "module_handle.h"

namespace brivelstone::python {

inline constexpr uint32_t kDefaultBlockFrames = 4096;

class StreamGenerator {
public:
    // Throws ExtensionError (Refused) when the module refuses the format or
    // the settings.
    StreamGenerator(ModuleHandle module, uint32_t channels, uint32_t sample_rate,
                    const std::string& config_text, uint32_t block_frames = kDefaultBlockFrames);

    uint32_t channels() const { return channels_; }
    uint32_t sample_rate() const { return sample_rate_; }

    // Feeds `frames` interleaved 16-bit frames; true once the module has
    // heard enough (later audio is then not fed). Safe to call without the
    // GIL; calls on one generator from several threads take turns.
    bool feed(const int16_t* samples, size_t frames);
    bool complete();
    // Feeds what is pending and returns the result document. Throws
    // ExtensionError (TooShort) when the audio was not enough.
    std::string result();
    // Back to the state after creation, settings kept.
    void reset();

private:
    bool feed_block(const int16_t* samples, size_t frames);

    ModuleHandle module_;
    Generator generator_;
    uint32_t channels_;
    uint32_t sample_rate_;
    size_t block_frames_;
    std::string config_text_;  // for the words of a "too short" error
    std::vector<int16_t> pending_;
    uint64_t frames_fed_ = 0;
    bool complete_ = false;
    std::mutex mutex_;
};

}  // namespace brivelstone::python
