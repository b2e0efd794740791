// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/stored_path.h"

#include <filesystem>

namespace brivelstone::match {
namespace {

namespace fs = std::filesystem;

fs::path absolute_or_given(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? fs::path(path) : absolute;
}

// A folder on the way that cannot be searched leaves the path as lexically
// normalised: the best name left for it.
fs::path resolved(const fs::path& absolute) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

}  // namespace

std::string index_path_of(const std::string& path) {
    return resolved(absolute_or_given(path)).string();
}

std::optional<TrackRecord> find_stored_track(Store& store, const std::string& path) {
    const fs::path absolute = absolute_or_given(path);
    const std::string stored = resolved(absolute).string();
    if (std::optional<TrackRecord> track = store.find_path(stored))
        return track;
    const fs::path lexical = absolute.lexically_normal();
    if (lexical.string() == stored || resolved(lexical).string() != stored)
        return std::nullopt;
    return store.find_path(lexical.string());
}

}  // namespace brivelstone::match
