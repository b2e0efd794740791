// SPDX-License-Identifier: Apache-2.0
// A file hashed as its decoder reads it gives the hash of the file read
// straight through, however the decoder reads, seeks and stops.
#include <brivelstone/match/content_hash.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "audio_fixture.h"
#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"
#include "brivelstone/kit/hashing_stream.h"

namespace {

using brivelstone::kit::DescriptorStream;
using brivelstone::kit::HashingStream;
using brivelstone::match::content_hash_of_file;
using brivelstone::test::chord_signal;
using brivelstone::test::TempDir;
using brivelstone::test::write_audio;
using brivelstone::test::write_bytes;

// The returned stream owns the descriptor stream it wraps, so one pointer is enough for a caller
// to read, seek and then ask for the hash.
std::unique_ptr<HashingStream> hashing(const std::string& path) {
    return std::make_unique<HashingStream>(std::make_unique<DescriptorStream>(path));
}

// Each case writes its own file under the name in the table, opens it through a hashing stream and
// compares the result with the hash taken straight from the path. A case with 2 blocks asks for
// 8192 frames and then leaves the decoder where it stands.
TEST(HashingStream, ADecoderReadingAFileGivesTheFilesHash) {
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        size_t blocks;  // blocks of 4096 frames read before stopping; 0: to the end
    };
    // Decoded by the plain WAV reader, by libsndfile (which reads headers
    // and seeks), compressed, and left part way through.
    const Case cases[] = {
        {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
        {"stopped.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"stopped.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"unread.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_audio(path, c.format, chord_signal(3.0, 22050, 2));
        auto stream = hashing(path);
        // Ownership moves to the audio source on the next line, so this plain pointer is what
        // still reaches finish(). It must not be used once source is gone.
        HashingStream* hashed = stream.get();
        auto source = brivelstone::kit::open_audio_source(std::move(stream), std::nullopt);
        std::vector<uint8_t> block;
        // A block count of 0 means reading to the end, so a case that decodes nothing after
        // opening has to be told apart by its name. Comparing rfind from position 0 with 0 is a
        // prefix test.
        const bool unread = std::string(c.name).rfind("unread", 0) == 0;
        for (size_t read = 0; !unread && (c.blocks == 0 || read < c.blocks); ++read) {
            // An empty block marks the end of the audio. For the cases with 0 blocks it is the one
            // way out of the loop.
            source->read(block, 4096);
            if (block.empty())
                break;
        }
        // The decoder may have stopped early or skipped parts of the container, so finish() has to
        // account for bytes that were never asked for.
        EXPECT_EQ(hashed->finish(), content_hash_of_file(path));
    }
}

TEST(HashingStream, ReadsAndSeeksInAnyOrderGiveTheFilesHash) {
    TempDir dir;
    const std::string path = dir.file("bytes");
    // The fixed seed gives the same bytes on every run, so a failing case can be repeated.
    std::mt19937 random(7);
    std::string bytes(300000, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    write_bytes(path, bytes);
    struct Step {
        int64_t at;   // where to read from
        size_t size;  // bytes to read
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The steps leave different gaps. The forward case never asks for bytes 44 to 149999 or 151000
    // to 298999, and its last step wants 5000 bytes where 1000 are left. The backward case reads
    // some bytes more than once, and these must not count twice in the hash.
    const Case cases[] = {
        {"straight through", {{0, 100000}, {100000, 100000}, {200000, 100000}}},
        {"nothing read", {}},
        {"forward past unread bytes", {{0, 44}, {150000, 1000}, {299000, 5000}}},
        {"back over read bytes", {{0, 70000}, {10, 20}, {60000, 50000}, {0, 4}}},
        {"the tail first", {{299990, 100}, {0, 12}, {12, 1000}}},
        {"past the end", {{400000, 10}, {0, 1 << 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = hashing(path);
        std::vector<char> piece;
        for (const Step& step : c.steps) {
            // A seek past the end succeeds and reports the position asked for, as 400000 does
            // here; the read after it then gives nothing.
            ASSERT_EQ(stream->seek(step.at, SEEK_SET), step.at);
            piece.resize(step.size);
            const size_t got = stream->read(piece.data(), piece.size());
            // The test for a start past the end comes first because 300000 - 400000 is negative
            // and would turn into a huge size_t. Within the file the rest limits the read: 100
            // bytes asked at 299990 give 10.
            const size_t expected =
                step.at >= 300000 ? 0 : std::min<size_t>(step.size, 300000 - step.at);
            ASSERT_EQ(got, expected);
            // The start is clamped because substr throws when it lies beyond the string, while a
            // start equal to the length gives an empty string.
            EXPECT_EQ(std::string(piece.data(), got),
                      bytes.substr(std::min<size_t>(step.at, 300000), got));
        }
        EXPECT_EQ(stream->finish(), content_hash_of_file(path));
    }
}

}  // namespace
