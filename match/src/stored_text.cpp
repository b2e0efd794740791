// SPDX-License-Identifier: Apache-2.0
#include "stored_text.h"

#include "brivelstone/match/error.h"

namespace brivelstone::match {

// Searches a track's texts for NUL bytes over their full length, not up to a terminator, and
// throws at the first field that holds one.
bool holds_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

void check_stored_text(const TrackRecord& record) {
    const auto refuse = [](const std::string& what) {
        throw MatchError(MatchError::Kind::InvalidText,
                         what + " holds a NUL byte, which an index cannot store");
    };
    if (holds_nul(record.path))
        refuse("a track's name (path)");
    if (holds_nul(record.content_hash))
        refuse("a track's content hash");
    for (size_t i = 0; i < record.metadata.size(); ++i) {
        // Pairs are named by position, counted from 1: a NUL in the first key gives "metadata key
        // 1", so the message never carries the text.
        if (holds_nul(record.metadata[i].first))
            refuse("metadata key " + std::to_string(i + 1));
        if (holds_nul(record.metadata[i].second))
            refuse("the metadata value of key " + std::to_string(i + 1));
    }
}

}  // namespace brivelstone::match
