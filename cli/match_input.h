// SPDX-License-Identifier: Apache-2.0
// What the matching commands share: one input decoded into 16-bit PCM
// (optionally cut to --start/--duration) and turned into features as it is
// read, a failure kept as one plain-words cause. A job holds one block of
// audio at a time and the module's per-frame values, never the whole input.
#pragma once

#include <brivelstone/match/features.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "brivelstone/kit/audio_error.h"
#include "brivelstone/kit/audio_tags.h"
#include "brivelstone/kit/error_kind_of.h"
#include "brivelstone/kit/input_features.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::cli {

using Cut = kit::Cut;

struct MatchInput {
    bool ok = false;
    std::string error;                                         // plain-words cause when !ok
    kit::ErrorKind error_kind = kit::ErrorKind::DecodeFailed;  // its kind, as error records name it
    std::vector<match::Features> phases;                       // phase 0 first; one for references
    double duration_seconds = 0;                               // of the audio used
    std::string content_hash;                                  // the file's, when asked for
    kit::AudioTags tags;                                       // as the decoder read them
};

// Decodes `path` ("-": standard input) and makes its features: every query
// phase when `query` is set, else phase 0 only, the generators fed on
// `threads` threads of their own (0: on the caller's; see FeatureStream).
// Audio before the cut is passed over (by a seek where the decoder has an
// exact one) and reading stops where it ends. Audio longer than the
// module's frames can hold is a failure rather than a match of its
// beginning. With `hash_content` (a regular file) the content hash of the
// file is taken from the same reading, the file read once. Never throws.
MatchInput features_of_input(const Module& module, const std::string& path, bool query,
                             const Cut& cut, uint32_t threads = 0, bool hash_content = false);

// Rough bytes one job of features_of_input holds (a query's phases each
// have a generator).
uint64_t estimated_match_job_bytes(bool query);

}  // namespace brivelstone::cli
