// SPDX-License-Identifier: Apache-2.0
// One input decoded into 16-bit PCM (optionally cut) and turned into the
// matching library's features as it is read, for every host: one block of
// audio is held at a time and the module's per-frame values, never the
// whole input.
#pragma once

#include <brivelstone/match/features.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brivelstone/kit/audio_tags.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::kit {

// The audio used: from `start_seconds` on, `duration_seconds` of it (all
// when none).
struct Cut {
    double start_seconds = 0;
    std::optional<double> duration_seconds;
};

// Told, after each piece read, the seconds of audio read so far and how
// many the cut holds (negative when unknown, as for a pipe). It may throw,
// which stops the reading.
using ReadProgress = std::function<void(double seconds_read, double seconds_total)>;

struct FeatureReading {
    bool query = false;  // every query phase, else phase 0 only
    Cut cut;
    uint32_t threads = 0;       // the generators' own threads (0: the caller's; see FeatureStream)
    bool hash_content = false;  // a regular file's content hash, from the same reading
    ReadProgress progress;      // may be empty
};

struct InputFeatures {
    std::vector<match::Features> phases;  // phase 0 first
    double duration_seconds = 0;          // of the audio used
    std::string content_hash;             // when asked for
    AudioTags tags;                       // as the decoder read them
};

// Decodes `path` ("-": standard input) and makes its features. Audio before
// the cut is passed over (by a seek where the decoder has an exact one)
// and reading stops where it ends; audio longer than the module's frames
// can hold is refused (MatchError TooLong) rather than matched by its
// beginning. Throws the decoder's, the module's and the matching library's
// errors (kit::error_kind_of reads their kind).
InputFeatures read_input_features(const Module& module, const std::string& path,
                                  const FeatureReading& how);

}  // namespace brivelstone::kit
