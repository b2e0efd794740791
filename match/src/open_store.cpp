// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/open_store.h"

#include <algorithm>
#include <cstddef>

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

}  // namespace

bool is_postgres_location(const std::string& location) {
    return postgres_prefix_length(location) != 0;
}

std::unique_ptr<Store> open_store(const std::string& location, OpenMode mode) {
    const size_t prefix = postgres_prefix_length(location);
    if (prefix == 0)
        return open_sqlite_store(location, mode);
#ifdef BRIVELSTONE_WITH_POSTGRESQL
    // libpq knows the scheme in lower case only.
    std::string url = location;
    std::transform(
        url.begin(), url.begin() + static_cast<std::ptrdiff_t>(prefix), url.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return open_postgres_store(url, mode);
#else
    throw MatchError(MatchError::Kind::StoreIo,
                     "this build has no PostgreSQL support (configure with "
                     "BRIVELSTONE_WITH_POSTGRESQL=ON)");
#endif
}

}  // namespace brivelstone::match
