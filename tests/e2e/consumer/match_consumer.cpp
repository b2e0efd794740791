// SPDX-License-Identifier: Apache-2.0
// The matching library from an installed tree: creates an SQLite index in a
// new file and reads its statistics back; exit status 0 when it is a fresh,
// empty index of a known schema.
#include <brivelstone/match/open_store.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: match_consumer NEW_INDEX_FILE\n");
        return 2;
    }
    try {
        const auto store =
            brivelstone::match::open_store(argv[1], brivelstone::match::OpenMode::CreateIfMissing);
        const brivelstone::match::StoreStats stats = store->stats();
        std::printf("index %s: %llu tracks, schema %u\n", argv[1],
                    static_cast<unsigned long long>(stats.tracks), stats.schema_version);
        return stats.tracks == 0 && stats.schema_version > 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "match_consumer: %s\n", error.what());
        return 1;
    }
}
