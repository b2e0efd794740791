// SPDX-License-Identifier: Apache-2.0
// One way to name a store wherever a program takes one: a PostgreSQL URL
// (postgresql://... or postgres://..., the scheme in any letters' case), a
// key=value connection string of the client library ("host=db dbname=music",
// "service=music"), or else the path of an SQLite file. A text that starts
// like a connection string with a word that is none of its keywords is
// refused (unless a file has that name), never created as a file.
#pragma once

#include <memory>
#include <string>

#include "brivelstone/match/sqlite_store.h"
#include "brivelstone/match/store.h"

namespace brivelstone::match {

bool is_postgres_location(const std::string& location);

// Throws MatchError; for a URL or connection string in a build without
// PostgreSQL support, a StoreIo error that says so.
std::unique_ptr<Store> open_store(const std::string& location, OpenMode mode);
// With the pool of a server store as `options` says (a file store has no
// pool and takes no options).
std::unique_ptr<Store> open_store(const std::string& location, OpenMode mode,
                                  const StoreOptions& options);

// The location as it may be shown: a URL without its password, and the value
// of every password parameter (however its name is %-encoded) as "***".
std::string printable_location(const std::string& location);

}  // namespace brivelstone::match
