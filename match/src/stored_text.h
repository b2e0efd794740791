// SPDX-License-Identifier: Apache-2.0
// The texts a store keeps for a track (its path, content hash and metadata)
// hold no NUL byte: PostgreSQL's text ends at one, so "x\0evil" would be
// stored as, and replace, the different track "x". Both stores refuse such a
// text, so they agree on what they hold; tracks that an older SQLite file
// holds with one stay readable.
#pragma once

#include <string>

#include "brivelstone/match/store.h"

namespace brivelstone::match {

bool holds_nul(const std::string& text);

// Throws MatchError (InvalidText) naming the field, never its bytes.
void check_stored_text(const TrackRecord& record);

}  // namespace brivelstone::match
