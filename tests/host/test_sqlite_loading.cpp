// SPDX-License-Identifier: Apache-2.0
// SQLite is loaded when a first index file is opened, not when the program
// starts: a fingerprint run never binds its symbols.
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

#include "audio_fixture.h"
#include "brivelstone/match/open_store.h"

namespace {

bool sqlite_is_loaded() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   return info->dlpi_name != nullptr &&
                                  std::strstr(info->dlpi_name, "libsqlite3") != nullptr
                              ? 1
                              : 0;
               },
               nullptr) != 0;
}

// Before any test runs, so that the order of the tests does not matter.
const bool g_loaded_at_start = sqlite_is_loaded();

TEST(SqliteLoading, TheLibraryIsLoadedWhenAFirstIndexIsOpened) {
    EXPECT_FALSE(g_loaded_at_start);
    brivelstone::test::TempDir dir;
    const auto store = brivelstone::match::open_store(
        (dir.path() / "index.sqlite").string(), brivelstone::match::OpenMode::CreateIfMissing);
    EXPECT_TRUE(sqlite_is_loaded());
}

}  // namespace
