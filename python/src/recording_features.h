// SPDX-License-Identifier: Apache-2.0
// The matching features of a recording, a numpy array or a file decoded
// whole as the program decodes it: phase 0 for a reference, every phase for
// a query, with the duration and the content hash an index keeps.
#pragma once

#include <brivelstone/match/features.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brivelstone/kit/input_features.h"
#include "module_handle.h"
#include "sample_block.h"

namespace brivelstone::python {

struct FeatureSet {
    std::vector<match::Features> phases;  // phase 0 first; only phase 0 unless a query
    double duration_seconds = 0;
    std::string content_hash;  // of the file's bytes, or of the array's 16-bit samples
    // A file's tags and duration as an index keeps them (kit::tag_metadata);
    // none for audio in memory.
    std::vector<std::pair<std::string, std::string>> tags;
};

// Touch no Python object: run them without the GIL. Throw MatchError
// (TooShort with the seconds needed, Silent), the decoder's and the module's errors.
FeatureSet features_of_samples(const ModuleHandle& module, SampleBlock& block, uint32_t sample_rate,
                               bool query);
// See kit::ReadProgress.
using ReadProgress = kit::ReadProgress;

// `start_seconds` and `duration_seconds` cut the audio as the program's
// --start and --duration do (the duration then counts what was used).
FeatureSet features_of_file(const ModuleHandle& module, const std::string& path, bool query,
                            double start_seconds = 0,
                            std::optional<double> duration_seconds = std::nullopt,
                            const ReadProgress& progress = {});
// The features of a Raw block (FRAME_COUNT 0) of a fingerprint already made.
FeatureSet features_of_raw_block(const std::string& block);

}  // namespace brivelstone::python
