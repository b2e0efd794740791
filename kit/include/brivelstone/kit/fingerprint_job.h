// SPDX-License-Identifier: Apache-2.0
// Fingerprinting one input: decode, feed blocks of exactly the asked size
// until the module says it has heard enough (or the input ends, a normal
// end), fetch the result. A failure becomes one kind and one plain-words
// cause; it never stops the batch.
#pragma once

#include <brivelstone/host/generator.h>

#include <cstdint>
#include <optional>
#include <string>

#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/result_document_reader.h"

namespace brivelstone {
class Generator;
class Module;
}  // namespace brivelstone

namespace brivelstone::kit {

inline constexpr uint32_t kDefaultBlockFrames = brivelstone::kDefaultBlockFrames;
// Leading silence read before an input is given up as holding no signal.
inline constexpr uint32_t kDefaultMaxSilenceSeconds = 600;

struct JobSettings {
    // Sample frames per Feed call. The module's onset detection looks at what
    // each block holds, so the block size can move the detected start by a
    // few samples: it is fixed, never the decoder's natural chunk.
    uint32_t block_frames = kDefaultBlockFrames;
    std::string config_text;  // empty: the module's defaults
    std::optional<RawPcmFormat> raw_pcm;
    std::string work_order_id;  // empty: none
    // Configuration of the small generator fed alongside while the input is
    // still silent: it tells where the signal starts (see silence_probe_config).
    // Empty: none, and the messages say less.
    std::string silence_probe_config;
    // Audio the module needs after the leading silence (for the "too short" message).
    double needed_seconds = 0;
    // Leading silence after which an input ends as "no signal"; 0: no limit.
    uint32_t max_silence_seconds = kDefaultMaxSilenceSeconds;
};

struct JobOutcome {
    bool ok = false;
    std::string document_text;  // the module's result, exactly as received
    ResultDocument document;
    std::string audio_format;  // description of the decoded input
    int64_t file_frames = -1;  // the input's length as its decoder knows it; -1 unknown
    uint32_t file_rate = 0;
    ErrorKind error_kind = ErrorKind::CannotOpen;
    std::string error;     // plain-words cause when !ok
    int system_error = 0;  // the system's errno behind a file that failed, else 0
};

JobOutcome fingerprint_input(const Module& module, const std::string& path,
                             const JobSettings& settings);

// Why a generator fed `frames` sample frames at `rate` gave no result:
// no audio at all, nothing but silence (when a silence probe fed alongside,
// see JobSettings, never saw the signal begin), or too little after the
// leading silence (`needed_seconds` of it; 0 unknown). `input` is the word
// for what was fed: "file", "input".
struct MissingResult {
    ErrorKind kind = ErrorKind::TooShort;
    std::string text;
};
MissingResult explain_missing_result(uint64_t frames, uint32_t rate, Generator* silence_probe,
                                     bool signal_found, double needed_seconds,
                                     const std::string& input);

// Seconds of audio after the leading silence the module needs for one
// fingerprint with these echoed settings (for the "too short" message).
double needed_seconds(const ResultDocument& document);

}  // namespace brivelstone::kit
