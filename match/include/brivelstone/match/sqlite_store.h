// SPDX-License-Identifier: Apache-2.0
// The embedded store: one SQLite file in WAL mode, so any number of readers
// work while one process writes. The schema version is recorded in the file
// and checked on opening: a file from a newer version, a corrupt file or a
// file that is not a store gives a MatchError, never a crash.
#pragma once

#include <memory>
#include <string>

#include "brivelstone/match/store.h"

namespace brivelstone::match {

// The schema version this library writes and reads. Version 2 holds the
// features of the matcher's own frame grid and bands (features.h); version 1
// held those of the module's defaults, which nothing made now can be
// compared with.
inline constexpr uint32_t kSqliteSchemaVersion = 2;

enum class OpenMode {
    ReadOnly,   // the file must exist; nothing is ever written
    ReadWrite,  // the file must exist
    CreateIfMissing,
    // ReadWrite for fingerprinting every track again: an index of an earlier
    // schema version is made current, its tracks, ids and metadata kept and
    // their features and postings dropped (those tracks are unusable until
    // they are added again). Any other mode refuses it (StoreOlder).
    Rebuild,
};

// The one line that tells how to make an index of an earlier schema
// version current.
std::string older_index_text(const std::string& name, int64_t version);

// ":memory:" opens a private store in memory. Throws MatchError.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, OpenMode mode);

}  // namespace brivelstone::match
