// SPDX-License-Identifier: Apache-2.0
// Segments, timelines and rebuilds as a user runs them: identify reports the
// segments of a splice, scan prints the timeline of a recording and streams
// a long one in little memory, index rebuild fingerprints every track
// again under its id, listing the files that are gone, and index prune
// removes the tracks of those.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../match/melody_fixture.h"
#include "cli_runner.h"

using namespace brivelstone::test;
using nlohmann::json;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr uint32_t kRate = 22050;
constexpr double kTrackSeconds = 60;
// Segment ends lie within about 1 s of the truth (see the library's tests).
constexpr double kEndTolerance = 1.25;

// One piece of a recording: `seconds` of the music of `seed` from `from` on.
struct Piece {
    uint32_t seed;
    double from;
    double seconds;
};

Signal spliced(const std::vector<Piece>& pieces, uint32_t rate = kRate) {
    Signal signal{1, rate, {}};
    for (const Piece& piece : pieces) {
        const Signal part = melody_signal(piece.seconds, rate, piece.seed, piece.from);
        signal.samples.insert(signal.samples.end(), part.samples.begin(), part.samples.end());
    }
    return signal;
}

class ScanCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_.path() / "library");
        for (uint32_t seed = 1; seed <= 3; ++seed)
            write_audio(track(seed), kWav16, melody_signal(kTrackSeconds, kRate, seed));
        const CliRun added = run_cli({"index", "add", db(), track(1), track(2), track(3), "--meta",
                                      "album=Tests", "--jobs", "2"});
        ASSERT_EQ(added.status, 0) << added.err;
    }
    std::string track(uint32_t seed) const {
        return dir_.file("library/track" + std::to_string(seed) + ".wav");
    }
    std::string db() const { return dir_.file("index.db"); }

    // Where the segments of JSON `list` lie, against the indexed pieces.
    void expect_timeline(const json& list, const std::vector<Piece>& pieces) {
        std::vector<std::pair<uint32_t, double>> expected;  // seed, query start
        double at = 0;
        for (const Piece& piece : pieces) {
            if (piece.seed <= 3)
                expected.emplace_back(piece.seed, at);
            at += piece.seconds;
        }
        ASSERT_EQ(list.size(), expected.size()) << list.dump();
        at = 0;
        size_t next = 0;
        for (const Piece& piece : pieces) {
            if (piece.seed <= 3) {
                const json& segment = list.at(next++);
                EXPECT_EQ(segment["id"], piece.seed) << segment.dump();
                EXPECT_EQ(segment["path"], track(piece.seed));
                EXPECT_NEAR(segment["query_start_seconds"].get<double>(), at, kEndTolerance)
                    << segment.dump();
                EXPECT_NEAR(segment["query_end_seconds"].get<double>(), at + piece.seconds,
                            kEndTolerance)
                    << segment.dump();
                EXPECT_NEAR(segment["reference_start_seconds"].get<double>() -
                                segment["query_start_seconds"].get<double>(),
                            piece.from - at, 0.2)
                    << segment.dump();
                EXPECT_GE(segment["confidence"].get<double>(), 0.5);
            }
            at += piece.seconds;
        }
    }

    TempDir dir_;
};

}  // namespace

TEST_F(ScanCli, IdentifyGivesTheSegmentsOfASplice) {
    const std::vector<Piece> pieces = {{1, 5.0, 20}, {2, 12.0, 20}};
    write_audio(dir_.file("splice.wav"), kWav16, spliced(pieces));
    const CliRun run = run_cli({"identify", db(), dir_.file("splice.wav"), "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json answer = json::parse(run.out);
    ASSERT_TRUE(answer.contains("matches"));
    expect_timeline(answer["segments"], pieces);

    const CliRun text = run_cli({"identify", db(), dir_.file("splice.wav")});
    ASSERT_EQ(text.status, 0) << text.err;
    size_t segment_lines = 0;
    for (const std::string& line : lines(text.out)) {
        if (line.find("\tsegment ") != std::string::npos) {
            ++segment_lines;
            EXPECT_EQ(line.rfind(dir_.file("splice.wav") + "\tsegment ", 0), 0u) << line;
            EXPECT_NE(line.find("\ttrack "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(segment_lines, 2u) << text.out;
}

TEST_F(ScanCli, UnindexedMusicGivesNoSegment) {
    write_audio(dir_.file("stranger.wav"), kWav16, spliced({{7, 0, 25}, {8, 3, 20}}));
    const CliRun run = run_cli({"identify", db(), dir_.file("stranger.wav"), "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json answer = json::parse(run.out);
    EXPECT_TRUE(answer["matches"].empty());
    EXPECT_TRUE(answer["segments"].empty());
    EXPECT_EQ(run_cli({"identify", db(), dir_.file("stranger.wav")}).out,
              dir_.file("stranger.wav") + "\tno match\n");
    const CliRun scan = run_cli({"scan", db(), dir_.file("stranger.wav")});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "");
}

TEST_F(ScanCli, ScanPrintsTheTimeline) {
    const std::vector<Piece> pieces = {{1, 0.0, 40}, {7, 0.0, 30}, {3, 10.0, 45}, {2, 20.0, 25}};
    write_audio(dir_.file("mix.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, spliced(pieces, 44100));
    const CliRun run = run_cli({"scan", db(), dir_.file("mix.flac"), "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    json list = json::array();
    for (const std::string& line : lines(run.out)) {
        const json segment = json::parse(line);
        EXPECT_EQ(segment["query"], dir_.file("mix.flac"));
        list.push_back(segment);
    }
    expect_timeline(list, pieces);
    // Text: one line per segment; standard input is scanned the same way,
    // here with every phase.
    const CliRun text = run_cli({"scan", db(), "-", "--phases", "4"}, dir_.file("mix.flac"));
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(lines(text.out).size(), 3u) << text.out;
    EXPECT_EQ(lines(text.out)[1].rfind("-\tsegment ", 0), 0u) << text.out;
    EXPECT_NE(lines(text.out)[1].find("\t3\t" + track(3) + "\ttrack "), std::string::npos)
        << text.out;

    const CliRun missing = run_cli({"scan", db(), dir_.file("nothing.wav")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.wav"), std::string::npos) << missing.err;
    EXPECT_EQ(run_cli({"scan", db()}).status, 2);
    EXPECT_EQ(run_cli({"scan", db(), dir_.file("mix.flac"), "--phases", "0"}).status, 2);
    EXPECT_EQ(run_cli({"scan", db(), dir_.file("mix.flac"), "--phases", "5"}).status, 2);
}

// Half an hour of 44.1 kHz stereo through a pipe, 318 MB of samples: the
// scan holds a few minutes of frames, never the recording.
TEST_F(ScanCli, ALongStreamIsScannedInLittleMemory) {
#if !defined(BRIVELSTONE_SANITIZED_BUILD)
    constexpr int kRepeats = 30;
#else
    constexpr int kRepeats = 5;  // the same path, in a time sanitizers allow
#endif
    constexpr uint32_t kLongRate = 44100;
    // One minute of a track, as raw stereo samples, repeated. The samples are
    // gone before the child is made: its peak would count this process's pages.
    uint32_t data_bytes = 0;
    {
        const Signal minute = melody_signal(kTrackSeconds, kLongRate, 2);
        Signal stereo{2, kLongRate, {}};
        for (const double sample : minute.samples) {
            stereo.samples.push_back(sample);
            stereo.samples.push_back(sample);
        }
        write_audio(dir_.file("minute.raw"), SF_FORMAT_RAW | SF_FORMAT_PCM_16, stereo);
        data_bytes = static_cast<uint32_t>(stereo.samples.size() * 2 * kRepeats);
    }
    std::string header(44, '\0');
    auto put_u32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            header[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFFu);
    };
    header.replace(0, 4, "RIFF");
    header.replace(8, 8, "WAVEfmt ");
    header.replace(36, 4, "data");
    put_u32(4, data_bytes + 36);
    put_u32(16, 16);
    put_u32(20, 1 | 2u << 16);  // PCM, two channels
    put_u32(24, kLongRate);
    put_u32(28, kLongRate * 4);
    put_u32(32, 4 | 16u << 16);  // bytes a frame, bits
    put_u32(40, data_bytes);
    write_bytes(dir_.file("header.wav"), header);
    std::string script = "{ cat " + shell_quote(dir_.file("header.wav"));
    for (int i = 0; i < kRepeats; ++i)
        script += "; cat " + shell_quote(dir_.file("minute.raw"));
    script += "; } | \"$CLI\" scan --quiet " + shell_quote(db()) + " - >" +
              shell_quote(dir_.file("timeline.txt"));
    int status = 0;
    const long peak = peak_kib_of(script, status);
    EXPECT_EQ(status, 0);
    // Each minute is the track from its start: one segment each.
    const std::vector<std::string> timeline = lines(read_file(dir_.file("timeline.txt")));
    EXPECT_EQ(timeline.size(), static_cast<size_t>(kRepeats));
    for (const std::string& line : timeline)
        EXPECT_NE(line.find("\t2\t" + track(2) + "\ttrack "), std::string::npos) << line;
#if !defined(BRIVELSTONE_SANITIZED_BUILD)
    EXPECT_LT(peak, 64 * 1024) << "KiB at the peak";
#else
    (void)peak;
#endif
}

TEST_F(ScanCli, IndexRebuildKeepsIdsAndMetadataAndListsMissingFiles) {
    const CliRun before = run_cli({"index", "list", db(), "--format", "json"});
    ASSERT_EQ(lines(before.out).size(), 3u);
    // Track 3's file now holds other music; track 1's is gone.
    write_audio(track(3), kWav16, melody_signal(kTrackSeconds, kRate, 8));
    std::filesystem::remove(track(1));
    const CliRun rebuilt = run_cli({"index", "rebuild", db()});
    EXPECT_EQ(rebuilt.status, 1);
    EXPECT_EQ(rebuilt.out, track(1) + "\tmissing\t1\n" + track(2) + "\trebuilt\t2\n" + track(3) +
                               "\trebuilt\t3\n");
    EXPECT_NE(rebuilt.err.find(track(1) + ": missing"), std::string::npos) << rebuilt.err;
    EXPECT_EQ(lines(rebuilt.err).size(), 1u) << rebuilt.err;

    // Every entry is still there, under its id with its metadata; the
    // missing one as it was.
    const CliRun after = run_cli({"index", "list", db(), "--format", "json"});
    ASSERT_EQ(lines(after.out).size(), 3u) << after.out;
    for (size_t i = 0; i < 3; ++i) {
        const json old_entry = json::parse(lines(before.out)[i]);
        const json entry = json::parse(lines(after.out)[i]);
        EXPECT_EQ(entry["id"], old_entry["id"]);
        EXPECT_EQ(entry["path"], old_entry["path"]);
        EXPECT_EQ(entry["metadata"]["album"], "Tests");
        if (i != 2)
            EXPECT_EQ(entry["content_hash"], old_entry["content_hash"]);
        else
            EXPECT_NE(entry["content_hash"], old_entry["content_hash"]);
    }
    // Track 3 is found by its new music, track 1 still by its old.
    write_audio(dir_.file("new.wav"), kWav16, melody_signal(12, kRate, 8, 20.0));
    write_audio(dir_.file("old.wav"), kWav16, melody_signal(12, kRate, 1, 20.0));
    const CliRun found =
        run_cli({"identify", db(), dir_.file("new.wav"), dir_.file("old.wav"), "--format", "json"});
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_EQ(lines(found.out).size(), 2u);
    EXPECT_EQ(json::parse(lines(found.out)[0])["matches"].at(0)["id"], 3);
    EXPECT_EQ(json::parse(lines(found.out)[1])["matches"].at(0)["id"], 1);

    // With every file in place, a rebuild succeeds and changes nothing it reports.
    write_audio(track(1), kWav16, melody_signal(kTrackSeconds, kRate, 1));
    const CliRun again = run_cli({"index", "rebuild", db(), "--format", "json", "--jobs", "1"});
    EXPECT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(lines(again.out).size(), 3u);
    EXPECT_EQ(json::parse(lines(again.out)[0])["result"], "rebuilt");
    EXPECT_EQ(json::parse(lines(again.out)[0])["id"], 1);
    EXPECT_EQ(run_cli({"index", "rebuild", dir_.file("none.db")}).status, 1);
}

// index prune lists the tracks whose files are gone and removes them in one
// go; --dry-run only lists them.
TEST_F(ScanCli, IndexPruneRemovesTheTracksWhoseFilesAreGone) {
    std::filesystem::remove(track(2));
    const CliRun dry = run_cli({"index", "prune", db(), "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "missing\t2\t" + track(2) + "\n");
    EXPECT_EQ(lines(run_cli({"index", "list", db()}).out).size(), 3u);

    const CliRun pruned = run_cli({"index", "prune", db(), "--format", "json"});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    ASSERT_EQ(lines(pruned.out).size(), 1u) << pruned.out;
    const json entry = json::parse(pruned.out);
    EXPECT_EQ(entry["result"], "removed");
    EXPECT_EQ(entry["id"], 2);
    EXPECT_EQ(entry["path"], track(2));
    EXPECT_EQ(entry["metadata"]["album"], "Tests");
    const CliRun listed = run_cli({"index", "list", db(), "--format", "json"});
    ASSERT_EQ(lines(listed.out).size(), 2u) << listed.out;
    EXPECT_EQ(json::parse(lines(listed.out)[0])["id"], 1);
    EXPECT_EQ(json::parse(lines(listed.out)[1])["id"], 3);

    const CliRun again = run_cli({"index", "prune", db()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(run_cli({"index", "prune", dir_.file("none.db")}).status, 1);
}
