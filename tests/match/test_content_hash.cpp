// SPDX-License-Identifier: Apache-2.0
// The content hash is SHA-256: the known answers of FIPS 180-2, whole and
// streamed in pieces of every awkward size (an index keeps these digests, so
// a change of implementation must give the same bytes), and files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "brivelstone/match/content_hash.h"
#include "brivelstone/match/error.h"

namespace bm = brivelstone::match;

namespace {

struct KnownAnswer {
    const char* name;
    std::string message;
    const char* digest;
};

const KnownAnswer kKnownAnswers[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Pieces that end inside, at and just past a 64-byte block and its padding.
const size_t kPieceSizes[] = {1, 3, 55, 56, 63, 64, 65, 1000, 65536};

TEST(ContentHash, GivesTheKnownAnswersInOneCall) {
    for (const KnownAnswer& known : kKnownAnswers) {
        EXPECT_EQ(bm::content_hash(known.message.data(), known.message.size()), known.digest)
            << known.name;
    }
}

TEST(ContentHash, GivesTheKnownAnswersStreamedInPieces) {
    for (const KnownAnswer& known : kKnownAnswers) {
        for (const size_t piece : kPieceSizes) {
            bm::ContentHasher hasher;
            for (size_t at = 0; at < known.message.size(); at += piece) {
                hasher.update(known.message.data() + at,
                              std::min(piece, known.message.size() - at));
            }
            hasher.update(nullptr, 0);  // an empty piece changes nothing
            EXPECT_EQ(hasher.finish(), known.digest) << known.name << " in pieces of " << piece;
        }
    }
}

TEST(ContentHash, OfAFileIsThatOfItsBytes) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("content_hash_" + std::to_string(::getpid()) + ".bin");
    const KnownAnswer& known = kKnownAnswers[3];
    {
        std::ofstream file(path, std::ios::binary);
        file << known.message;
    }
    EXPECT_EQ(bm::content_hash_of_file(path.string()), known.digest);
    std::filesystem::remove(path);
    try {
        bm::content_hash_of_file(path.string());
        FAIL() << "a missing file was hashed";
    } catch (const bm::MatchError& error) {
        EXPECT_EQ(error.kind(), bm::MatchError::Kind::NotFound);
    }
}

TEST(ContentHash, ASpentOrMovedFromHasherRefusesMoreWork) {
    bm::ContentHasher hasher;
    hasher.update("abc", 3);
    bm::ContentHasher moved(std::move(hasher));
    EXPECT_THROW(hasher.update("x", 1), std::logic_error);  // NOLINT: checks the moved-from state
    EXPECT_EQ(moved.finish(), kKnownAnswers[1].digest);
    EXPECT_THROW(moved.finish(), std::logic_error);
}

}  // namespace
