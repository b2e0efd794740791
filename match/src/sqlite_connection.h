// SPDX-License-Identifier: Apache-2.0
// A thin RAII layer over one SQLite connection: prepared statements with
// bound parameters (no value is ever pasted into SQL text), and the mapping
// of SQLite's result codes to MatchError kinds with one plain line.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sqlite_library.h"

namespace brivelstone::match {

// Throws the MatchError for SQLite result `code` while doing `what`.
[[noreturn]] void throw_sqlite(sqlite3* db, int code, const std::string& what);

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, const std::string& value);
    Statement& bind_blob(int index, const void* data, size_t size);
    // True while a row is ready; false at the end. Throws on failure.
    bool step();
    // Runs to the end (for statements without rows), then resets.
    void run();
    void reset();

    int64_t integer(int column) const { return sqlite().column_int64(statement_, column); }
    double real(int column) const { return sqlite().column_double(statement_, column); }
    std::string text(int column) const;
    // A blob column's bytes, valid until the next step or reset.
    struct Bytes {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    Bytes blob(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

class Connection {
public:
    // Throws MatchError naming `path` when it cannot be opened. `name` is
    // what SQLite opens (a file: URI with SQLITE_OPEN_URI) when it is not
    // the path itself.
    Connection(const std::string& path, int flags, const std::string& name = {});
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }
    void execute(const char* sql);
    // Puts the file into WAL mode. The switch waits for no busy handler (a
    // reader of the old journal mode may hold it up), so it is retried for
    // as long as a writer would wait for the lock.
    void enter_wal_mode();
    int64_t pragma_integer(const char* sql);
    const std::string& path() const { return path_; }

private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

// A write transaction taken at once (BEGIN IMMEDIATE), rolled back unless
// committed: a failure part-way leaves nothing of it behind.
class WriteTransaction {
public:
    explicit WriteTransaction(Connection& connection);
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    ~WriteTransaction();
    void commit();

private:
    Connection& connection_;
    bool open_ = false;
};

// One read transaction over several statements, taken unless the connection
// is already inside a transaction: each statement outside one takes and
// drops the read lock of its own (about 4 us with a write-ahead log), which
// was most of a lookup's cost per key. All statements then also see the
// same snapshot of the index.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& connection);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

private:
    Connection& connection_;
    bool open_ = false;
};

}  // namespace brivelstone::match
