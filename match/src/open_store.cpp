// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/open_store.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "brivelstone/match/error.h"
#include "location_secrets.h"

#ifdef BRIVELSTONE_WITH_POSTGRESQL
#include "brivelstone/match/postgres_store.h"
#endif

namespace brivelstone::match {

namespace {

// "postgresql://" or "postgres://" in any letters' case: a URL's scheme is
// case-insensitive, and an upper-case one must not be taken for a file name
// (whose messages would then show the password).
size_t postgres_prefix_length(const std::string& location) {
    const size_t prefix = uri_prefix_length(location);
    if (prefix == 0)
        return 0;
    std::string scheme = location.substr(0, prefix);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return scheme == "postgresql://" || scheme == "postgres://" ? prefix : 0;
}

// The keywords of the client library's key=value connection strings
// ("host=db dbname=music"), as its documentation lists them.
constexpr std::array<std::string_view, 43> kConnectionKeywords = {
    "host",
    "hostaddr",
    "port",
    "dbname",
    "user",
    "password",
    "passfile",
    "require_auth",
    "channel_binding",
    "connect_timeout",
    "client_encoding",
    "options",
    "application_name",
    "fallback_application_name",
    "keepalives",
    "keepalives_idle",
    "keepalives_interval",
    "keepalives_count",
    "tcp_user_timeout",
    "replication",
    "gssencmode",
    "sslmode",
    "requiressl",
    "sslcompression",
    "sslcert",
    "sslkey",
    "sslpassword",
    "sslcertmode",
    "sslrootcert",
    "sslcrl",
    "sslcrldir",
    "sslsni",
    "requirepeer",
    "ssl_min_protocol_version",
    "ssl_max_protocol_version",
    "krbsrvname",
    "gsslib",
    "gssdelegation",
    "service",
    "target_session_attrs",
    "load_balance_hosts",
    "sslnegotiation",
    "scram_client_key",
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The word before the first '=' when the location starts as a key=value
// text does ("host=", "dbname ="), else empty.
std::string leading_keyword(const std::string& location) {
    size_t at = 0;
    while (at < location.size() && is_space(location[at]))
        ++at;
    const size_t begin = at;
    while (at < location.size() &&
           ((location[at] >= 'a' && location[at] <= 'z') ||
            (location[at] >= 'A' && location[at] <= 'Z') ||
            (location[at] >= '0' && location[at] <= '9') || location[at] == '_'))
        ++at;
    const std::string word = location.substr(begin, at - begin);
    while (at < location.size() && is_space(location[at]))
        ++at;
    return at < location.size() && location[at] == '=' ? word : std::string();
}

enum class LocationKind { SqliteFile, PostgresUrl, PostgresKeywords };

// A connection string is never taken for a file's name: that file would be
// created with the password in its name. A text that starts like one with
// a word the client library does not know is refused, unless a file of that
// name exists (an index named "a=b.db" keeps opening).
LocationKind location_kind(const std::string& location) {
    if (postgres_prefix_length(location) != 0)
        return LocationKind::PostgresUrl;
    const std::string keyword = leading_keyword(location);
    if (keyword.empty())
        return LocationKind::SqliteFile;
    if (std::find(kConnectionKeywords.begin(), kConnectionKeywords.end(), keyword) !=
        kConnectionKeywords.end())
        return LocationKind::PostgresKeywords;
    std::error_code error;
    if (std::filesystem::exists(location, error))
        return LocationKind::SqliteFile;
    // The location itself is not shown: a misspelt keyword may hold a password.
    throw MatchError(MatchError::Kind::StoreIo,
                     "the index location starts like a key=value connection string, but \"" +
                         keyword +
                         "\" is none of its keywords (host, port, dbname, user, ...), and no "
                         "file has that name");
}

}  // namespace

bool is_postgres_location(const std::string& location) {
    try {
        return location_kind(location) != LocationKind::SqliteFile;
    } catch (const MatchError&) {
        return false;  // open_store refuses it with its reason
    }
}

std::unique_ptr<Store> open_store(const std::string& location, OpenMode mode) {
    return open_store(location, mode, StoreOptions{});
}

std::unique_ptr<Store> open_store(const std::string& location, OpenMode mode,
                                  [[maybe_unused]] const StoreOptions& options) {
    const LocationKind kind = location_kind(location);
    if (kind == LocationKind::SqliteFile)
        return open_sqlite_store(location, mode);
#ifdef BRIVELSTONE_WITH_POSTGRESQL
    if (kind == LocationKind::PostgresKeywords)
        return open_postgres_store(location, mode, options);
    // libpq knows the scheme in lower case only.
    const size_t prefix = postgres_prefix_length(location);
    std::string url = location;
    std::transform(
        url.begin(), url.begin() + static_cast<std::ptrdiff_t>(prefix), url.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return open_postgres_store(url, mode, options);
#else
    throw MatchError(MatchError::Kind::StoreIo,
                     "this build has no PostgreSQL support (configure with "
                     "BRIVELSTONE_WITH_POSTGRESQL=ON)");
#endif
}

}  // namespace brivelstone::match
