// SPDX-License-Identifier: Apache-2.0
// Creates the store's tables in an empty database (OpenMode::CreateIfMissing)
// or checks the recorded schema version; throws MatchError (StoreCorrupt for
// a database without an index, StoreNewer for a newer schema).
#pragma once

#include "brivelstone/match/sqlite_store.h"
#include "postgres_connection.h"

namespace brivelstone::match {

void open_postgres_schema(PgConnection& db, OpenMode mode);

}  // namespace brivelstone::match
