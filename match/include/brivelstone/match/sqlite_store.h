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

// The schema version this library writes and reads.
inline constexpr uint32_t kSqliteSchemaVersion = 1;

enum class OpenMode {
    ReadOnly,   // the file must exist; nothing is ever written
    ReadWrite,  // the file must exist
    CreateIfMissing,
};

// ":memory:" opens a private store in memory. Throws MatchError.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, OpenMode mode);

}  // namespace brivelstone::match
