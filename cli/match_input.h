// SPDX-License-Identifier: Apache-2.0
// What the matching commands share: one input decoded whole into 16-bit PCM
// (optionally cut to --start/--duration) and turned into features, a failure
// kept as one plain-words cause, and the expansion of directories and file
// lists into the inputs of `index add` and `dedup`.
#pragma once

#include <brivelstone/match/features.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivelstone {
class Module;
}

namespace brivelstone::cli {

struct Cut {
    double start_seconds = 0;
    std::optional<double> duration_seconds;
};

struct MatchInput {
    bool ok = false;
    std::string error;                    // plain-words cause when !ok
    std::vector<match::Features> phases;  // phase 0 first; one for references
    double duration_seconds = 0;          // of the audio used
};

// Decodes `path` ("-": standard input, read as it streams) and makes its features: every query
// phase when `query` is set, else phase 0 only. Never throws.
MatchInput features_of_input(const Module& module, const std::string& path, bool query,
                             const Cut& cut);

// Files named on the command line, directories searched recursively for
// audio files (sorted by path), and one path per line of `files_from` ("-":
// standard input). Names that do not exist are kept, so each gets its own
// error line. Throws std::runtime_error when `files_from` cannot be read.
std::vector<std::string> expand_inputs(const std::vector<std::string>& arguments,
                                       const std::string& files_from);

// The path under which an index keeps a file: absolute and normalised, so a
// file added from another directory is the same file.
std::string index_path_of(const std::string& path);

}  // namespace brivelstone::cli
