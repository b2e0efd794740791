// SPDX-License-Identifier: Apache-2.0
#include "eval_manifest.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace brivelstone::eval {
namespace {

// Reads manifest.json into tracks and queries, putting the corpus folder in front of the file
// paths it lists. Fields are required, and a missing key, a wrong type or an unknown split ends
// the load with an exception, so callers get a complete corpus or none. Both lists decide their
// part with the same check, which accepts exactly two split names rather than taking a misspelt
// one for the fit part.
bool is_heldout(const nlohmann::json& entry) {
    const std::string split = entry.at("split").get<std::string>();
    if (split != "fit" && split != "heldout")
        throw std::runtime_error("unknown split '" + split + "'");
    return split == "heldout";
}

}  // namespace

Corpus load_corpus(const std::string& folder) {
    // Paths are joined as text, so those in the corpus are absolute only when the folder is.
    const std::string path = folder + "/manifest.json";
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path +
                                 " (build it with scripts/build-eval-corpus)");
    Corpus corpus;
    corpus.folder = folder;
    try {
        const nlohmann::json manifest = nlohmann::json::parse(file);
        // at() throws on a missing key, where operator[] on a constant object would not report it.
        for (const auto& entry : manifest.at("tracks")) {
            CorpusTrack track;
            track.id = entry.at("id").get<std::string>();
            track.package = entry.at("package").get<std::string>();
            track.licence = entry.at("licence").get<std::string>();
            track.reference = folder + "/" + entry.at("reference").get<std::string>();
            track.duration = entry.at("duration").get<double>();
            track.heldout = is_heldout(entry);
            track.indexed = entry.at("indexed").get<bool>();
            corpus.tracks.push_back(std::move(track));
        }
        for (const auto& entry : manifest.at("queries")) {
            CorpusQuery query;
            query.path = folder + "/" + entry.at("path").get<std::string>();
            // The key must be present even for an open-set query; its null value leaves the
            // optional empty.
            if (!entry.at("track").is_null())
                query.track = entry.at("track").get<std::string>();
            query.source_track = entry.at("source_track").get<std::string>();
            query.variant = entry.at("variant").get<std::string>();
            query.phase = entry.at("phase").get<std::string>();
            query.offset = entry.at("offset").get<double>();
            query.length = entry.at("length").get<double>();
            query.heldout = is_heldout(entry);
            corpus.queries.push_back(std::move(query));
        }
    } catch (const nlohmann::json::exception& error) {
        // JSON exceptions do not derive from std::runtime_error, so they need a handler of their
        // own. The second handler puts the path before the message about an unknown split.
        throw std::runtime_error(path + ": " + error.what());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    return corpus;
}

}  // namespace brivelstone::eval
