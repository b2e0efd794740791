// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/open_store.h"

#include <regex>

#include "brivelstone/match/error.h"

#ifdef BRIVELSTONE_WITH_POSTGRESQL
#include "brivelstone/match/postgres_store.h"
#endif

namespace brivelstone::match {

bool is_postgres_location(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> open_store(const std::string& location, OpenMode mode) {
    if (!is_postgres_location(location))
        return open_sqlite_store(location, mode);
#ifdef BRIVELSTONE_WITH_POSTGRESQL
    return open_postgres_store(location, mode);
#else
    throw MatchError(MatchError::Kind::StoreIo,
                     "this build has no PostgreSQL support (configure with "
                     "BRIVELSTONE_WITH_POSTGRESQL=ON)");
#endif
}

std::string printable_location(const std::string& location) {
    if (!is_postgres_location(location) && location.find("password") == std::string::npos)
        return location;
    // postgresql://user:secret@host/db -> postgresql://user@host/db
    static const std::regex uri_password(R"(^([a-zA-Z]+://[^/:@]*):[^@/]*@)");
    const std::string text = std::regex_replace(location, uri_password, "$1@");
    // ...?password=secret and key=value texts
    static const std::regex keyword_password(R"((password\s*=\s*)('[^']*'|[^&\s]*))",
                                             std::regex::icase);
    return std::regex_replace(text, keyword_password, "$1***");
}

}  // namespace brivelstone::match
