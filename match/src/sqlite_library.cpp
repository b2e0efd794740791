// SPDX-License-Identifier: Apache-2.0
#include "sqlite_library.h"

#include <brivelstone/host/lazy_library.h>

#include <string>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// Binds each SQLite function the module calls by its exported name and returns the table together
// with an error text. A failed load is not thrown from here: sqlite() looks at the error and turns
// it into a MatchError.
host::LoadedLibrary<Sqlite> load_sqlite() {
    // Each line pairs an exported name with the member of Sqlite that receives its address. The
    // compiler cannot check the string against the member, so a function added to Sqlite needs its
    // own line here with the exact name.
    auto find_all = [](host::LazyLibrary& library, Sqlite& api) {
        library.find("sqlite3_open_v2", api.open_v2);
        library.find("sqlite3_close", api.close);
        library.find("sqlite3_extended_result_codes", api.extended_result_codes);
        library.find("sqlite3_busy_timeout", api.busy_timeout);
        library.find("sqlite3_exec", api.exec);
        library.find("sqlite3_get_autocommit", api.get_autocommit);
        library.find("sqlite3_free", api.free);
        library.find("sqlite3_errmsg", api.errmsg);
        library.find("sqlite3_errstr", api.errstr);
        library.find("sqlite3_system_errno", api.system_errno);
        library.find("sqlite3_db_filename", api.db_filename);
        library.find("sqlite3_last_insert_rowid", api.last_insert_rowid);
        library.find("sqlite3_changes", api.changes);
        library.find("sqlite3_prepare_v2", api.prepare_v2);
        library.find("sqlite3_finalize", api.finalize);
        library.find("sqlite3_bind_int64", api.bind_int64);
        library.find("sqlite3_bind_double", api.bind_double);
        library.find("sqlite3_bind_text", api.bind_text);
        library.find("sqlite3_bind_blob64", api.bind_blob64);
        library.find("sqlite3_step", api.step);
        library.find("sqlite3_reset", api.reset);
        library.find("sqlite3_clear_bindings", api.clear_bindings);
        library.find("sqlite3_column_int64", api.column_int64);
        library.find("sqlite3_column_double", api.column_double);
        library.find("sqlite3_column_text", api.column_text);
        library.find("sqlite3_column_blob", api.column_blob);
        library.find("sqlite3_column_bytes", api.column_bytes);
    };
    return host::load_library<Sqlite>(BRIVELSTONE_SQLITE_NAME, find_all);
}

}  // namespace

const Sqlite& sqlite() {
    // The first call loads the library, and the language lets just one thread do it while others
    // wait. A load that returns an error is kept as well, so later calls throw the same error
    // without another attempt.
    static const host::LoadedLibrary<Sqlite> loaded = load_sqlite();
    if (!loaded.error.empty()) {
        throw MatchError(
            MatchError::Kind::StoreIo,
            std::string("the SQLite library (" BRIVELSTONE_SQLITE_NAME ") cannot be used: ") +
                loaded.error);
    }
    // The table lives in the static above, so callers may use the reference without owning or
    // releasing it.
    return loaded.api;
}

}  // namespace brivelstone::match
