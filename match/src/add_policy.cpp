// SPDX-License-Identifier: Apache-2.0
// What adding a file comes to before it is decoded, decided here once for
// every host (the program, the Python package, the service).
#include "brivelstone/match/index.h"
#include "brivelstone/match/stored_path.h"
#include "gone_file.h"

namespace brivelstone::match {
namespace {

// A stored track's path admits the file over it: unchanged, or to be
// analysed again under the path it is stored as.
Admission admitted_over(TrackRecord stored, const std::string& content_hash) {
    Admission admission{std::move(stored.path), std::nullopt};
    if (stored.content_hash == content_hash)
        admission.outcome = AddOutcome{AddResult::Unchanged, stored.id};
    return admission;
}

}  // namespace

const char* add_result_name(AddResult result) {
    switch (result) {
        case AddResult::Added:
            return "added";
        case AddResult::Replaced:
            return "replaced";
        case AddResult::Moved:
            return "moved";
        case AddResult::Unchanged:
            break;
    }
    return "unchanged";
}

Admission Index::admit_file(const std::string& file, const std::string& content_hash) {
    if (std::optional<TrackRecord> stored = find_stored_track(*store_, file))
        return admitted_over(std::move(*stored), content_hash);
    Admission admission{index_path_of(file), std::nullopt};
    // Tracks by id: of several copies gone, the first added moves first.
    for (const TrackRecord& track : store_->find_content(content_hash)) {
        if (file_is_gone(track.path) && store_->move(track.id, track.path, admission.path)) {
            admission.outcome = AddOutcome{AddResult::Moved, track.id};
            break;
        }
    }
    return admission;
}

Admission Index::admit_named(const std::string& name, const std::string& content_hash) {
    if (std::optional<TrackRecord> stored = store_->find_path(name))
        return admitted_over(std::move(*stored), content_hash);
    return Admission{name, std::nullopt};
}

}  // namespace brivelstone::match
