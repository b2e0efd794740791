// SPDX-License-Identifier: Apache-2.0
// Fingerprinting one input: decode, feed fixed blocks until the module says
// it has heard enough (or the input ends, a normal end), fetch the result.
// A failure becomes one plain-words cause; it never stops the batch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio_source.h"
#include "result_document_reader.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::cli {

inline constexpr uint32_t kDefaultBlockFrames = 4096;

struct JobSettings {
    // Sample frames per Feed call. The module's onset detection looks at what
    // each block holds, so the block size can move the detected start by a
    // few samples: it is fixed, never the decoder's natural chunk.
    uint32_t block_frames = kDefaultBlockFrames;
    std::string config_text;  // empty: the module's defaults
    std::optional<RawPcmFormat> raw_pcm;
    std::string work_order_id;  // empty: none
};

struct JobOutcome {
    bool ok = false;
    std::string document_text;  // the module's result, exactly as received
    ResultDocument document;
    std::string audio_format;  // description of the decoded input
    std::string error;         // plain-words cause when !ok
};

// `stdin_data` holds standard input when `path` is "-".
JobOutcome fingerprint_input(const Module& module, const std::string& path,
                             const JobSettings& settings,
                             std::shared_ptr<const std::string> stdin_data);

// Seconds of audio after the leading silence the module needs for one
// fingerprint with these echoed settings (for the "too short" message).
double needed_seconds(const ResultDocument& document);

}  // namespace brivelstone::cli
