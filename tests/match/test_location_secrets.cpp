// SPDX-License-Identifier: Apache-2.0
// No spelling of a store location shows its password: the URL's user part in
// any scheme case, query parameters whose names are %-encoded, key=value
// texts quoted or escaped. The server's side (libpq's own messages) is in
// tests/store.
#include <gtest/gtest.h>

#include <string>

#include "brivelstone/match/open_store.h"
#include "location_secrets.h"

namespace bm = brivelstone::match;

namespace {

const std::string kSecret = "Sup3rS3cret";

struct Spelling {
    std::string location;
    std::string secret;     // as written in the location
    std::string shown;      // printable_location, where it is worth pinning down
    std::string read = {};  // as the client library reads it, where that differs
};

const Spelling kSpellings[] = {
    {"postgresql://u:" + kSecret + "@db.example/music", kSecret, "postgresql://u@db.example/music"},
    {"POSTGRESQL://u:" + kSecret + "@db.example/music", kSecret, "POSTGRESQL://u@db.example/music"},
    {"Postgres://u:" + kSecret + "@db.example:5432/music", kSecret, ""},
    {"postgresql://u:" + kSecret + "@h1:5432,h2:5433/music", kSecret,
     "postgresql://u@h1:5432,h2:5433/music"},
    {"postgresql://u:Sup3r%53%33cret@db.example/music", "Sup3r%53%33cret", "", kSecret},
    {"postgresql://u:" + kSecret + "/x@db.example/music", kSecret + "/x", ""},
    {"postgresql://u:" + kSecret + "?x@db.example/music", kSecret + "?x", ""},
    {"postgresql://u:a@" + kSecret + "@db.example/music", "a@" + kSecret, ""},
    {"postgresql://db.example/music?password=" + kSecret, kSecret,
     "postgresql://db.example/music?password=***"},
    {"postgresql://db.example/music?pass%77ord=" + kSecret, kSecret,
     "postgresql://db.example/music?pass%77ord=***"},
    {"postgresql://db.example/music?%70%61%73%73%77%6F%72%64=" + kSecret, kSecret, ""},
    {"postgresql://db.example/music?PASSWORD=" + kSecret, kSecret, ""},
    {"postgresql://db.example/music?user=u&password=" + kSecret + "&sslmode=disable", kSecret,
     "postgresql://db.example/music?user=u&password=***&sslmode=disable"},
    {"postgresql://db.example/music?sslpassword=" + kSecret, kSecret, ""},
    {"postgresql://db.example:5432/music?application_name=a@b&password=" + kSecret, kSecret, ""},
    {"postgresql://u:" + kSecret + "@db.example/music?password=" + kSecret, kSecret, ""},
    {"host=db.example password=" + kSecret + " dbname=music", kSecret,
     "host=db.example password=*** dbname=music"},
    {"host=db.example password = '" + kSecret + " and more' dbname=music",
     "'" + kSecret + " and more'", "host=db.example password = *** dbname=music",
     kSecret + " and more"},
    {"host=db.example password=" + kSecret + "\\ more", kSecret + "\\ more", "", kSecret + " more"},
    {"PASSWORD=" + kSecret, kSecret, ""},
};

TEST(LocationSecrets, NoSpellingShowsThePassword) {
    for (const Spelling& s : kSpellings) {
        const std::string shown = bm::printable_location(s.location);
        EXPECT_EQ(shown.find(kSecret), std::string::npos) << s.location << " -> " << shown;
        EXPECT_EQ(shown.find(s.secret), std::string::npos) << s.location << " -> " << shown;
        if (!s.shown.empty()) {
            EXPECT_EQ(shown, s.shown) << s.location;
        }
        // A message that quotes the password, as written and as read.
        const std::string read = s.read.empty() ? s.secret : s.read;
        const std::string quoted = "invalid token: \"" + s.secret + "\" (" + read + ")";
        const std::string hidden = bm::hide_location_secrets(quoted, s.location);
        EXPECT_EQ(hidden.find(read), std::string::npos) << s.location << " -> " << hidden;
        EXPECT_EQ(hidden.find(s.secret), std::string::npos) << s.location << " -> " << hidden;
    }
}

TEST(LocationSecrets, LocationsWithoutAPasswordAreShownAsTheyAre) {
    for (const std::string location :
         {"/srv/music/index.db", "index.db", "postgresql://indexer@db.example/music",
          "postgresql://db.example:5432/music?sslmode=require", "host=db.example dbname=music",
          "POSTGRES://[::1]:5432/music", "/music/a b=c.db"}) {
        EXPECT_EQ(bm::printable_location(location), location);
        EXPECT_EQ(bm::hide_location_secrets("cannot connect: " + location, location),
                  "cannot connect: " + location);
    }
}

TEST(LocationSecrets, TheSchemeIsRecognisedInAnyCase) {
    for (const std::string location : {"postgresql://h/d", "POSTGRESQL://h/d", "PostgreS://h/d"})
        EXPECT_TRUE(bm::is_postgres_location(location)) << location;
    for (const std::string location :
         {"postgresq://h/d", "postgresql:/h/d", "index.db", "sqlite:///x"})
        EXPECT_FALSE(bm::is_postgres_location(location)) << location;
}

}  // namespace
