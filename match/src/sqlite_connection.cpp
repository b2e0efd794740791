// SPDX-License-Identifier: Apache-2.0
#include "sqlite_connection.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// How long a writer waits for another writer before giving up with "locked",
// and a reader for a checkpoint.
constexpr int kBusyTimeoutMs = 5000;
// The pause between attempts to switch the journal mode.
constexpr int kJournalRetryMs = 2;

// Masking keeps the primary result code in the low byte, so extended codes sort with their family:
// SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR, which falls to StoreIo.
MatchError::Kind kind_of(int code) {
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return MatchError::Kind::StoreLocked;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN:
            return MatchError::Kind::StoreReadOnly;
        case SQLITE_FULL:
            return MatchError::Kind::StoreFull;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return MatchError::Kind::StoreCorrupt;
        default:
            return MatchError::Kind::StoreIo;
    }
}

// Compares the whole code first, which can match only because Connection turns extended result
// codes on; the kind alone could not tell a failed write from other I/O errors.
std::string plain_words(MatchError::Kind kind, int code) {
    if (code == SQLITE_IOERR_WRITE)
        return "writing the index failed (is the disk full?)";
    switch (kind) {
        case MatchError::Kind::StoreLocked:
            return "the index is locked by another writer";
        case MatchError::Kind::StoreReadOnly:
            return "the index cannot be written or opened";
        case MatchError::Kind::StoreFull:
            return "the disk is full";
        case MatchError::Kind::StoreCorrupt:
            return "the file is not an index or it is damaged";
        default:
            return "storage error";
    }
}

}  // namespace

// Every path ends in a throw, and Statement::step relies on that. Call it before anything else
// uses the handle, since errmsg and system_errno describe the latest failure there.
void throw_sqlite(sqlite3* db, int code, const std::string& what) {
    MatchError::Kind kind = kind_of(code);
    // A write refused for want of room comes back as an I/O error when the
    // system says so at the first byte of a write (a file size limit, a quota).
    const int system_error = db != nullptr ? sqlite().system_errno(db) : 0;
    // Only the general I/O kind is refined, so a lock or a damaged file keeps its own kind
    // whatever the system error says.
    if (kind == MatchError::Kind::StoreIo &&
        (system_error == ENOSPC || system_error == EFBIG || system_error == EDQUOT))
        kind = MatchError::Kind::StoreFull;
    std::string text = what + ": " + plain_words(kind, code);
    const char* detail = db != nullptr ? sqlite().errmsg(db) : sqlite().errstr(code);
    if (detail != nullptr && *detail != '\0')
        text += std::string(" (") + detail + ")";
    throw MatchError(kind, text);
}

// The length -1 reads the SQL up to its terminating zero, and with no tail pointer only the first
// statement in it is compiled.
Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    const int code = sqlite().prepare_v2(db, sql, -1, &statement_, nullptr);
    if (code != SQLITE_OK)
        throw_sqlite(db, code, sqlite().db_filename(db, "main"));
}

Statement::~Statement() {
    sqlite().finalize(statement_);
}

Statement& Statement::bind(int index, int64_t value) {
    sqlite().bind_int64(statement_, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite().bind_double(statement_, index, value);
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may go away before
// step().
Statement& Statement::bind(int index, const std::string& value) {
    sqlite().bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                       SQLITE_TRANSIENT);
    return *this;
}

// Copied like text. A null data pointer binds SQL NULL, not an empty blob.
Statement& Statement::bind_blob(int index, const void* data, size_t size) {
    sqlite().bind_blob64(statement_, index, data, size, SQLITE_TRANSIENT);
    return *this;
}

bool Statement::step() {
    const int code = sqlite().step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // Ends the failed execution so the statement can be used again; the bindings stay, and the
    // error text is still there for throw_sqlite.
    sqlite().reset(statement_);
    throw_sqlite(db_, code, sqlite().db_filename(db_, "main"));
}

// Rows are discarded. After success the bindings are cleared too, so the next use must bind every
// parameter again.
void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    sqlite().reset(statement_);
    // A reset alone keeps the old bindings, and a parameter left unbound next time would silently
    // reuse its last value.
    sqlite().clear_bindings(statement_);
}

// The length is asked for after column_text, which may convert the value and change its size.
// Using it keeps embedded zero bytes; SQL NULL gives an empty string.
std::string Statement::text(int column) const {
    const unsigned char* text = sqlite().column_text(statement_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite().column_bytes(statement_, column)))
                : std::string();
}

// The data pointer belongs to SQLite and holds only until the next step, reset or finalize. NULL
// and a zero-length blob both come out as empty Bytes.
Statement::Bytes Statement::blob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite().column_blob(statement_, column));
    const int size = sqlite().column_bytes(statement_, column);
    return data ? Bytes{data, static_cast<size_t>(size)} : Bytes{};
}

// A non-empty name is what gets opened, while path still serves the error messages.
Connection::Connection(const std::string& path, int flags, const std::string& name) : path_(path) {
    const int code =
        sqlite().open_v2(name.empty() ? path.c_str() : name.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. Its message and system error
        // must be taken before the close, which has to happen here because the destructor does not
        // run after a throwing constructor.
        const std::string detail = db_ ? sqlite().errmsg(db_) : sqlite().errstr(code);
        const int system_error = db_ ? sqlite().system_errno(db_) : 0;
        sqlite().close(db_);
        db_ = nullptr;
        // A file (or folder) that is not there is missing, not read-only.
        const bool missing = (code & 0xff) == SQLITE_CANTOPEN && system_error == ENOENT;
        throw MatchError(missing ? MatchError::Kind::NotFound : kind_of(code),
                         path + ": cannot open the index (" + detail + ")", 0,
                         (code & 0xff) == SQLITE_CANTOPEN ? system_error : 0);
    }
    sqlite().extended_result_codes(db_, 1);
    sqlite().busy_timeout(db_, kBusyTimeoutMs);
}

// Statements keep the raw handle, so they must be destroyed before their connection.
Connection::~Connection() {
    sqlite().close(db_);
}

void Connection::execute(const char* sql) {
    char* message = nullptr;
    const int code = sqlite().exec(db_, sql, nullptr, nullptr, &message);
    sqlite().free(message);
    if (code != SQLITE_OK)
        throw_sqlite(db_, code, path_);
}

// Retries by hand, as SQLite can report busy here without waiting out the busy timeout. Only the
// sleeps are counted: 2 ms each up to 5000 ms gives at most 2500 sleeps and 2501 attempts.
void Connection::enter_wal_mode() {
    for (int waited = 0;; waited += kJournalRetryMs) {
        const int code = sqlite().exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK)
            return;
        if ((code & 0xff) != SQLITE_BUSY || waited >= kBusyTimeoutMs)
            throw_sqlite(db_, code, path_);
        std::this_thread::sleep_for(std::chrono::milliseconds(kJournalRetryMs));
    }
}

// Gives 0 when there is no row, which a caller cannot tell from a stored 0.
int64_t Connection::pragma_integer(const char* sql) {
    Statement statement(db_, sql);
    return statement.step() ? statement.integer(0) : 0;
}

WriteTransaction::WriteTransaction(Connection& connection) : connection_(connection) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at
    // the first write inside the transaction.
    connection_.execute("BEGIN IMMEDIATE");
    open_ = true;
}

WriteTransaction::~WriteTransaction() {
    if (open_)
        sqlite().exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
    connection_.execute("COMMIT");
    // Reached only when COMMIT succeeded; if it throws, open_ stays true and the destructor rolls
    // back.
    open_ = false;
}

ReadTransaction::ReadTransaction(Connection& connection) : connection_(connection) {
    // Autocommit is off inside a transaction, and SQLite does not nest BEGIN. Within a
    // WriteTransaction this object therefore joins it, and open_ stays false so the destructor
    // leaves it running.
    if (sqlite().get_autocommit(connection_.handle()) != 0) {
        connection_.execute("BEGIN");
        open_ = true;
    }
}

ReadTransaction::~ReadTransaction() {
    // Nothing was written: ending it cannot lose anything, and a failure to
    // end it is mended by the rollback.
    if (open_ &&
        sqlite().exec(connection_.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite().exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace brivelstone::match
