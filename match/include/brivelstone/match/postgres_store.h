// SPDX-License-Identifier: Apache-2.0
// The server store: a PostgreSQL database shared by many machines. Each
// add_batch is one transaction, so writers on different machines never see
// half a batch, and two writers adding the same file leave one track.
// Postings are loaded with COPY and partitioned by key; the schema version is
// recorded in the database and checked on opening, as in the SQLite store.
// The connection comes from a libpq URL or key=value text; credentials come
// from it, from PGPASSFILE or from the environment (PGPASSWORD and the like),
// and no message ever shows a password.
#pragma once

#include <memory>
#include <string>

#include "brivelstone/match/sqlite_store.h"
#include "brivelstone/match/store.h"

namespace brivelstone::match {

// The schema version this library writes and reads in a database.
inline constexpr uint32_t kPostgresSchemaVersion = 2;  // as kSqliteSchemaVersion

// Throws MatchError: StoreIo when it cannot connect (bad URL, refused,
// wrong password), StoreNewer or StoreCorrupt for another schema.
std::unique_ptr<Store> open_postgres_store(const std::string& url, OpenMode mode,
                                           const StoreOptions& options = {});

}  // namespace brivelstone::match
