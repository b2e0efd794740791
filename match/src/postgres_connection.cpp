// SPDX-License-Identifier: Apache-2.0
#include "postgres_connection.h"

#include <brivelstone/host/lazy_library.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "brivelstone/match/error.h"
#include "brivelstone/match/open_store.h"
#include "location_secrets.h"
#include "stored_text.h"

namespace brivelstone::match {

namespace {

host::LoadedLibrary<Libpq> load_libpq() {
    auto find_all = [](host::LazyLibrary& library, Libpq& api) {
        library.find("PQconnectdb", api.connectdb);
        library.find("PQstatus", api.status);
        library.find("PQerrorMessage", api.error_message);
        library.find("PQfinish", api.finish);
        library.find("PQsetNoticeProcessor", api.set_notice_processor);
        library.find("PQresultErrorField", api.result_error_field);
        library.find("PQresultErrorMessage", api.result_error_message);
        library.find("PQexecParams", api.exec_params);
        library.find("PQresultStatus", api.result_status);
        library.find("PQexec", api.exec);
        library.find("PQclear", api.clear);
        library.find("PQntuples", api.ntuples);
        library.find("PQgetisnull", api.getisnull);
        library.find("PQgetvalue", api.getvalue);
        library.find("PQgetlength", api.getlength);
        library.find("PQfformat", api.fformat);
        library.find("PQputCopyData", api.put_copy_data);
        library.find("PQputCopyEnd", api.put_copy_end);
        library.find("PQgetResult", api.get_result);
        library.find("PQping", api.ping);
    };
    return host::load_library<Libpq>(BRIVELSTONE_LIBPQ_NAME, find_all);
}

}  // namespace

const Libpq& libpq() {
    static const host::LoadedLibrary<Libpq> loaded = load_libpq();
    if (!loaded.error.empty()) {
        throw MatchError(MatchError::Kind::StoreIo,
                         std::string("the PostgreSQL client library (" BRIVELSTONE_LIBPQ_NAME
                                     ") cannot be used: ") +
                             loaded.error);
    }
    return loaded.api;
}
namespace {

// SQLSTATE classes and codes that tell the user's situation apart.
MatchError::Kind kind_of_state(const char* state) {
    const std::string code = state ? state : "";
    if (code == "53100")  // disk_full
        return MatchError::Kind::StoreFull;
    if (code == "25006" || code == "42501")  // read_only_sql_transaction, insufficient_privilege
        return MatchError::Kind::StoreReadOnly;
    if (code == "55P03")  // lock_not_available
        return MatchError::Kind::StoreLocked;
    return MatchError::Kind::StoreIo;
}

// Failures that pass: the connection (class 08), a serialization failure or
// deadlock, the server shutting down or not accepting connections yet.
bool transient_state(const std::string& code) {
    return code.compare(0, 2, "08") == 0 || code == "40001" || code == "40P01" || code == "57P01" ||
           code == "57P02" || code == "57P03";
}

// libpq's messages end in a line break and may run over several lines;
// the first line says what happened.
std::string first_line(const char* message) {
    std::string text = message ? message : "";
    const size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    const std::string prefix = "ERROR:  ";
    if (text.compare(0, prefix.size(), prefix) == 0)
        text.erase(0, prefix.size());
    return text.empty() ? "unknown failure" : text;
}

}  // namespace

PgParam pg_text(const std::string& value) {
    // libpq sends a text parameter up to its first NUL: never a shorter text
    // than the one asked for.
    if (holds_nul(value))
        throw MatchError(MatchError::Kind::InvalidText,
                         "a text with a NUL byte cannot be sent to the server");
    return {value, false};
}
PgParam pg_int(int64_t value) {
    return {std::to_string(value), false};
}
PgParam pg_real(double value) {
    // Seventeen significant digits carry every double through text exactly.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return {text, false};
}
PgParam pg_bytes(const void* data, size_t size) {
    return {std::string(static_cast<const char*>(data), size), true};
}

std::string PgResult::text(int row, int column) const {
    return std::string(libpq().getvalue(result_.get(), row, column),
                       static_cast<size_t>(libpq().getlength(result_.get(), row, column)));
}

int64_t PgResult::integer(int row, int column) const {
    if (libpq().fformat(result_.get(), column) == 1) {
        // Binary integers come in network byte order, 4 or 8 bytes wide.
        const auto* bytes =
            reinterpret_cast<const uint8_t*>(libpq().getvalue(result_.get(), row, column));
        const int length = libpq().getlength(result_.get(), row, column);
        uint64_t value = 0;
        for (int i = 0; i < length; ++i)
            value = value << 8 | bytes[i];
        if (length == 4)
            return static_cast<int32_t>(static_cast<uint32_t>(value));
        return static_cast<int64_t>(value);
    }
    return std::stoll(text(row, column));
}

double PgResult::real(int row, int column) const {
    return std::stod(text(row, column));
}

std::vector<uint8_t> PgResult::bytes(int row, int column) const {
    const auto* data =
        reinterpret_cast<const uint8_t*>(libpq().getvalue(result_.get(), row, column));
    return std::vector<uint8_t>(data, data + libpq().getlength(result_.get(), row, column));
}

double retry_seconds() {
    constexpr double kLongestRetrySeconds = 3600;
    const char* text = std::getenv("BRIVELSTONE_PG_RETRY_SECONDS");
    if (!text || !*text)
        return kDefaultRetrySeconds;
    double seconds = -1;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, seconds);
    if (error != std::errc() || stop != end || !(seconds >= 0 && seconds <= kLongestRetrySeconds)) {
        throw MatchError(MatchError::Kind::StoreIo,
                         "BRIVELSTONE_PG_RETRY_SECONDS takes a number of seconds from 0 to 3600, "
                         "not \"" +
                             std::string(text) + "\"");
    }
    return seconds;
}

PgConnection::PgConnection(const std::string& url) : url_(url), name_(printable_location(url)) {}

namespace {

// One attempt: the connection, or the reason it failed (its secrets hidden).
PGconn* try_connect(const std::string& url, std::string& reason) {
    PGconn* connection = libpq().connectdb(url.c_str());
    if (!connection) {
        reason = "out of memory for a connection";
        return nullptr;
    }
    if (libpq().status(connection) == CONNECTION_OK)
        return connection;
    // libpq may quote a part of the URL it could not read (a bad %-escape
    // in the password, say).
    reason = hide_location_secrets(first_line(libpq().error_message(connection)), url);
    libpq().finish(connection);
    return nullptr;
}

}  // namespace

void PgConnection::ensure_connected() {
    if (connection_ && libpq().status(connection_) == CONNECTION_OK)
        return;
    if (connection_) {
        libpq().finish(connection_);
        connection_ = nullptr;
    }
    std::string reason;
    PGconn* connection = try_connect(url_, reason);
    bool transient = false;
    if (!connection) {
        // A ping, which does not log in, tells a server that is away or not
        // accepting connections for now (starting, stopping, recovering)
        // from a refusal that stays (a password, a database that is not
        // there, a URL it cannot read). A server that came up between the
        // two is asked once more.
        const PGPing ping = libpq().ping(url_.c_str());
        transient = ping == PQPING_REJECT || ping == PQPING_NO_RESPONSE;
        if (ping == PQPING_OK)
            connection = try_connect(url_, reason);
    }
    if (!connection) {
        throw PgError(MatchError::Kind::StoreIo, name_ + ": cannot connect: " + reason, "",
                      transient);
    }
    connection_ = connection;
    // Quiet notices ("relation already exists, skipping") stay off stderr.
    libpq().set_notice_processor(
        connection_, [](void*, const char*) {}, nullptr);
}

void retry_transient(PgConnection& connection, double seconds, const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kFirstPause{50};
    constexpr std::chrono::milliseconds kLongestPause{1000};
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(seconds));
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        try {
            connection.ensure_connected();
            work();
            return;
        } catch (const PgError& error) {
            if (!error.transient() || Clock::now() + pause > deadline)
                throw;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
}

PgConnection::~PgConnection() {
    if (connection_)
        libpq().finish(connection_);
}

void PgConnection::fail(const PGresult* result, const std::string& what) {
    const char* state = result ? libpq().result_error_field(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* message =
        result ? libpq().result_error_message(result) : libpq().error_message(connection_);
    if (!message || !*message)
        message = libpq().error_message(connection_);
    const std::string code = state ? state : "";
    // A connection the server closed says so by its status, often with no state.
    const bool lost = libpq().status(connection_) != CONNECTION_OK;
    throw PgError(kind_of_state(state), name_ + ": " + what + ": " + first_line(message), code,
                  lost || transient_state(code));
}

PgResult PgConnection::query(const char* sql, const std::vector<PgParam>& params,
                             bool binary_result) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const PgParam& param : params) {
        values.push_back(param.value.data());
        lengths.push_back(static_cast<int>(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    PGresult* result =
        libpq().exec_params(connection_, sql, static_cast<int>(params.size()), nullptr,
                            values.data(), lengths.data(), formats.data(), binary_result ? 1 : 0);
    const ExecStatusType status = result ? libpq().result_status(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        PgResult owned(result);  // released as the error leaves
        fail(result, "query failed");
    }
    return PgResult(result);
}

void PgConnection::execute(const char* sql) {
    PgResult result(libpq().exec(connection_, sql));
    const ExecStatusType status = libpq().result_status(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get(), "query failed");
}

void PgConnection::copy_in(const char* copy_sql, const std::string& rows) {
    PgResult start(libpq().exec(connection_, copy_sql));
    if (libpq().result_status(start.get()) != PGRES_COPY_IN)
        fail(start.get(), "bulk load failed");
    // libpq takes the rows in pieces of at most INT_MAX bytes; 1 MiB keeps
    // the client's buffer small.
    constexpr size_t kChunk = size_t{1} << 20;
    for (size_t at = 0; at < rows.size(); at += kChunk) {
        const size_t n = std::min(kChunk, rows.size() - at);
        if (libpq().put_copy_data(connection_, rows.data() + at, static_cast<int>(n)) != 1)
            fail(nullptr, "bulk load failed");
    }
    if (libpq().put_copy_end(connection_, nullptr) != 1)
        fail(nullptr, "bulk load failed");
    PgResult end(libpq().get_result(connection_));
    while (PGresult* extra = libpq().get_result(connection_))
        libpq().clear(extra);
    if (libpq().result_status(end.get()) != PGRES_COMMAND_OK)
        fail(end.get(), "bulk load failed");
}

PgTransaction::PgTransaction(PgConnection& connection, const char* begin)
    : connection_(connection) {
    connection_.execute(begin);
    open_ = true;
}

PgTransaction::~PgTransaction() {
    if (open_) {
        try {
            connection_.execute("ROLLBACK");
        } catch (...) {
            // The connection is gone; the server rolls back by itself.
        }
    }
}

void PgTransaction::commit() {
    connection_.execute("COMMIT");
    open_ = false;
}

}  // namespace brivelstone::match
