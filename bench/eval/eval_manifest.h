// SPDX-License-Identifier: Apache-2.0
// The evaluation corpus as scripts/build-eval-corpus describes it in its
// manifest.json: the tracks (with their split) and the queries (with their
// true track and the offset of the query in it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brivelstone::eval {

struct CorpusTrack {
    std::string id;
    std::string package;
    std::string licence;
    std::string reference;  // path of the reference file, absolute
    double duration = 0;
    bool heldout = false;  // false: the fit part, where thresholds may be tuned
    bool indexed = false;  // false: an open-set track, never added to the index
};

struct CorpusQuery {
    std::string path;                  // absolute
    std::optional<std::string> track;  // the true track; nothing for an open-set query
    std::string source_track;          // the track the audio came from
    std::string variant;               // "mp3", "excerpt10s-noise", ...
    std::string phase;                 // "whole", "grid", "quarter", "half", "random"
    double offset = 0;                 // of the query's start in the track, seconds
    double length = 0;
    bool heldout = false;
};

struct Corpus {
    std::string folder;
    std::vector<CorpusTrack> tracks;
    std::vector<CorpusQuery> queries;
};

// Throws std::runtime_error naming the file and what is wrong with it.
Corpus load_corpus(const std::string& folder);

}  // namespace brivelstone::eval
