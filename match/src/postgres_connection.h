// SPDX-License-Identifier: Apache-2.0
// A thin RAII layer over one libpq connection: every value travels as a
// bound parameter (never pasted into SQL text), COPY for bulk rows, and the
// mapping of server errors to MatchError kinds with one plain line that
// never shows a password.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivelstone/match/error.h"

namespace brivelstone::match {

// libpq's entry points, loaded when the first connection is made instead of
// linked into the program: resolving libpq with its TLS and Kerberos
// libraries took 3 of the 5 ms that every start of the program spent,
// whether it used a PostgreSQL index or not.
struct Libpq {
    decltype(&::PQconnectdb) connectdb;
    decltype(&::PQstatus) status;
    decltype(&::PQerrorMessage) error_message;
    decltype(&::PQfinish) finish;
    decltype(&::PQsetNoticeProcessor) set_notice_processor;
    decltype(&::PQresultErrorField) result_error_field;
    decltype(&::PQresultErrorMessage) result_error_message;
    decltype(&::PQexecParams) exec_params;
    decltype(&::PQresultStatus) result_status;
    decltype(&::PQexec) exec;
    decltype(&::PQclear) clear;
    decltype(&::PQntuples) ntuples;
    decltype(&::PQgetisnull) getisnull;
    decltype(&::PQgetvalue) getvalue;
    decltype(&::PQgetlength) getlength;
    decltype(&::PQfformat) fformat;
    decltype(&::PQputCopyData) put_copy_data;
    decltype(&::PQputCopyEnd) put_copy_end;
    decltype(&::PQgetResult) get_result;
    decltype(&::PQping) ping;
};
// Throws MatchError (StoreIo) naming the library when it cannot be loaded.
const Libpq& libpq();

// A failure the server reported, with its SQLSTATE (for retries).
class PgError : public MatchError {
public:
    PgError(Kind kind, const std::string& what, std::string state, bool transient)
        : MatchError(kind, what), state_(std::move(state)), transient_(transient) {}
    const std::string& state() const { return state_; }
    // The connection was lost or refused for now (the server restarting,
    // shutting down or not yet up), or the transaction met a deadlock or a
    // serialization failure: the whole transaction can be run again, on a
    // new connection when the old one is gone.
    bool transient() const { return transient_; }

private:
    std::string state_;
    bool transient_;
};

// How long a store keeps retrying a transaction that failed for a passing
// reason, in all: BRIVELSTONE_PG_RETRY_SECONDS when set (0: no retry), else
// kDefaultRetrySeconds.
constexpr double kDefaultRetrySeconds = 5.0;
double retry_seconds();

// One parameter: text, or binary bytes (bytea); nullopt is NULL.
struct PgParam {
    std::string value;
    bool binary = false;
};
PgParam pg_text(const std::string& value);
PgParam pg_int(int64_t value);
PgParam pg_real(double value);
PgParam pg_bytes(const void* data, size_t size);

class PgResult {
public:
    explicit PgResult(PGresult* result) : result_(result) {}
    const PGresult* get() const { return result_.get(); }
    int rows() const { return libpq().ntuples(result_.get()); }
    bool null(int row, int column) const {
        return libpq().getisnull(result_.get(), row, column) != 0;
    }
    std::string text(int row, int column) const;
    int64_t integer(int row, int column) const;
    double real(int row, int column) const;
    // A bytea column fetched in binary form.
    std::vector<uint8_t> bytes(int row, int column) const;

private:
    struct Clear {
        void operator()(PGresult* result) const { libpq().clear(result); }
    };
    std::unique_ptr<PGresult, Clear> result_;
};

class PgConnection {
public:
    // Connects on first use (ensure_connected), not here.
    explicit PgConnection(const std::string& url);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;
    ~PgConnection();

    // Runs one statement with bound parameters; `binary_result` asks for
    // columns in binary form (for bytea). Throws MatchError on failure.
    PgResult query(const char* sql, const std::vector<PgParam>& params = {},
                   bool binary_result = false);
    // Runs statements without parameters (several, separated by semicolons).
    void execute(const char* sql);
    // COPY ... FROM STDIN with rows already in COPY text form.
    void copy_in(const char* copy_sql, const std::string& rows);
    // Where the store lives, without its password, for messages.
    const std::string& name() const { return name_; }
    // Connects when there is no connection or the last one was lost. Throws
    // PgError (StoreIo) with libpq's reason when it cannot; transient when
    // the server is away or refusing connections for now.
    void ensure_connected();

private:
    [[noreturn]] void fail(const PGresult* result, const std::string& what);

    PGconn* connection_ = nullptr;
    std::string url_;  // kept for reconnecting; never shown
    std::string name_;
};

// Runs `work` (a whole transaction) again while it fails for a passing
// reason, with a growing pause between runs, until retry_seconds() are
// spent; then the last failure stands.
void retry_transient(PgConnection& connection, double seconds, const std::function<void()>& work);

// A transaction rolled back unless committed: a failure part-way leaves
// nothing of it behind.
class PgTransaction {
public:
    // `begin` is the statement that opens it ("BEGIN READ ONLY" for a
    // reader: read-only per transaction, never as the connection's state,
    // so a pooler may hand the server connection to a writer next).
    explicit PgTransaction(PgConnection& connection, const char* begin = "BEGIN");
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    ~PgTransaction();
    void commit();

private:
    PgConnection& connection_;
    bool open_ = false;
};

}  // namespace brivelstone::match
