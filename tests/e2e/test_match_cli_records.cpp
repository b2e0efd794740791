// SPDX-License-Identifier: Apache-2.0
// What the matching commands write under --format json for inputs that
// fail: one error record each, in input order among the answers, with the
// kinds fingerprint's records carry; and the stored metadata that identify's
// answers carry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../match/melody_fixture.h"
#include "cli_runner.h"

using namespace brivelstone::test;
using nlohmann::json;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// At this rate the 30-second tracks written below hold 661,500 samples each, one channel.
constexpr uint32_t kRate = 22050;

// Every test starts from the same folder: three tracks of different music, an index that holds
// only the first two, and one input for each way to fail. Track 3 stays out of the index, so a
// test can use it as a file that is neither indexed nor a copy of another.
class MatchCliRecords : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t seed = 1; seed <= 3; ++seed)
            write_audio(track(seed), kWav16, melody_signal(30, kRate, seed));
        // Twelve seconds of track 2's music from 9.4 seconds on, so an answer about this clip has
        // to name id 2.
        write_audio(file("clip.wav"), kWav16, melody_signal(12, kRate, 2, 9.4));
        // The same music as the clip, so what makes this one fail is its length and not its
        // content.
        write_audio(file("short.wav"), kWav16, melody_signal(2, kRate, 2));
        // Fifteen seconds of zeros, longer than the clip that gets an answer, so the error is
        // about the missing signal and not about the length.
        write_audio(file("silence.wav"), kWav16,
                    Signal{1, kRate, std::vector<double>(kRate * 15, 0.0)});
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // any command reads the file.
        std::ofstream(file("notes.txt")) << "not audio at all, only words\n";
        // The tests count on ids following the order of the arguments, track 1 as id 1 and track 2
        // as id 2, even with two jobs at work.
        const CliRun added = run_cli(
            {"index", "add", db(), track(1), track(2), "--meta", "album=Tests", "--jobs", "2"});
        // A fatal failure here keeps the test body from running against an index that was not
        // built.
        ASSERT_EQ(added.status, 0) << added.err;
    }
    std::string track(uint32_t seed) const { return file("track" + std::to_string(seed) + ".wav"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string db() const { return file("index.db"); }

    TempDir dir_;
};

// One line expected of a run: the input it is about, and the kind of its
// error record ("" for an answer).
struct Expected {
    std::string input;
    std::string kind;
};

// One run and the lines it must print. Each row names at least one input that fails, which is why
// the loop can expect exit status 1 throughout. `lines` may be shorter than the list of inputs:
// dedup prints nothing for two readable files that are not copies of each other.
struct RecordCase {
    const char* what;
    std::vector<std::string> args;  // "@name" is the file `name` of the fixture, "@db" the index
    std::vector<Expected> lines;    // inputs as "@name" too
    // Used for answers only, "query" for compare and scan and "path" for the others; error records
    // name their input in "path" whatever the command.
    const char* input_key;          // the member that names an answer's input
};

}  // namespace

// The rows run in order in one folder, so an index one row writes is there for the rows after it.
// A path that is already indexed still gets a line of its own, and a batch size of 1 must not
// change the order of the lines.
TEST_F(MatchCliRecords, EveryFailedInputIsAnErrorRecordInItsPlace) {
    const RecordCase cases[] = {
        {"identify",
         {"identify", "@db", "@clip.wav", "@missing.wav", "@short.wav", "@notes.txt",
          "@silence.wav", "@track1.wav"},
         {{"@clip.wav", ""},
          {"@missing.wav", "cannot_open"},
          {"@short.wav", "too_short"},
          {"@notes.txt", "unsupported_format"},
          {"@silence.wav", "no_signal"},
          {"@track1.wav", ""}},
         "path"},
        {"compare, the reference unreadable",
         {"compare", "@missing.wav", "@clip.wav"},
         {{"@missing.wav", "cannot_open"}},
         "query"},
        {"compare, both failing",
         {"compare", "@notes.txt", "@silence.wav"},
         {{"@notes.txt", "unsupported_format"}, {"@silence.wav", "no_signal"}},
         "query"},
        {"index add, across batches",
         {"index", "add", "@new.db", "@track1.wav", "@missing.wav", "@short.wav", "@track2.wav",
          "@notes.txt", "--batch", "1", "--jobs", "2"},
         {{"@track1.wav", ""},
          {"@missing.wav", "cannot_open"},
          {"@short.wav", "too_short"},
          {"@track2.wav", ""},
          {"@notes.txt", "unsupported_format"}},
         "path"},
        {"index add, a path seen before",
         {"index", "add", "@db", "@silence.wav", "@track1.wav"},
         {{"@silence.wav", "no_signal"}, {"@track1.wav", ""}},
         "path"},
        {"dedup of files",
         {"dedup", "@missing.wav", "@track1.wav", "@short.wav", "@track3.wav"},
         {{"@missing.wav", "cannot_open"}, {"@short.wav", "too_short"}},
         "path"},
        {"scan",
         {"scan", "@db", "@missing.wav", "@notes.txt", "@track1.wav"},
         {{"@missing.wav", "cannot_open"},
          {"@notes.txt", "unsupported_format"},
          {"@track1.wav", ""}},
         "query"},
    };
    // "@db" has to be tested first, because the general rule would turn it into a file called "db"
    // and not "index.db". With that rule "@new.db" becomes new.db in the fixture's folder, while
    // options and numbers such as "--batch" and "1" pass through as they are.
    auto resolve = [&](const std::string& arg) {
        if (arg == "@db")
            return db();
        return arg.rfind('@', 0) == 0 ? file(arg.substr(1)) : arg;
    };
    for (const RecordCase& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<std::string> args;
        for (const std::string& arg : test.args)
            args.push_back(resolve(arg));
        args.insert(args.end(), {"--format", "json"});
        const CliRun run = run_cli(args);
        // One failed input is enough for status 1, even when the others were answered.
        EXPECT_EQ(run.status, 1) << run.err;
        const std::vector<std::string> got = lines(run.out);
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), test.lines.size()) << run.out;
        for (size_t i = 0; i < got.size(); ++i) {
            const json line = json::parse(got[i]);
            const Expected& expected = test.lines[i];
            if (expected.kind.empty()) {
                EXPECT_FALSE(line.contains("error")) << got[i];
                EXPECT_EQ(line[test.input_key], resolve(expected.input)) << got[i];
                continue;
            }
            EXPECT_EQ(line["path"], resolve(expected.input)) << got[i];
            EXPECT_EQ(line["error"]["kind"], expected.kind) << got[i];
            EXPECT_FALSE(line["error"]["message"].get<std::string>().empty()) << got[i];
            // Said on standard error too, as in text.
            EXPECT_NE(run.err.find(line["error"]["message"].get<std::string>()), std::string::npos)
                << run.err;
        }
    }
}

// A track whose file is gone is listed by rebuild with its error beside
// the fields it had.
TEST_F(MatchCliRecords, RebuildGivesTheErrorOfATrackItCannotRead) {
    std::filesystem::remove(track(1));
    // The file is still there, so this track has to be reported as failed and not as missing.
    std::filesystem::resize_file(track(2), 100);  // a header and nothing more
    const CliRun run = run_cli({"index", "rebuild", db(), "--format", "json"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> got = lines(run.out);
    ASSERT_EQ(got.size(), 2u) << run.out;
    const json missing = json::parse(got[0]);
    EXPECT_EQ(missing["result"], "missing");
    EXPECT_EQ(missing["id"], 1);
    EXPECT_EQ(missing["path"], track(1));
    EXPECT_EQ(missing["error"]["kind"], "cannot_open");
    const json failed = json::parse(got[1]);
    EXPECT_EQ(failed["result"], "failed");
    EXPECT_EQ(failed["id"], 2);
    // The exact kind is left open; it only has to differ from that of a file that is gone.
    EXPECT_NE(failed["error"]["kind"], "cannot_open") << got[1];
    EXPECT_FALSE(failed["error"]["message"].get<std::string>().empty());
}

TEST_F(MatchCliRecords, IdentifyAnswersCarryTheStoredMetadata) {
    const CliRun run = run_cli({"identify", db(), file("clip.wav"), "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json answer = json::parse(run.out);
    ASSERT_FALSE(answer["matches"].empty()) << run.out;
    EXPECT_EQ(answer["matches"][0]["id"], 2);
    // The duration is the indexed track's 30 seconds, not the clip's 12, and the album comes from
    // the --meta given in SetUp. The comparison is of whole objects, so an extra key fails it too.
    const json stored = {{"album", "Tests"}, {"duration", "30.000"}};
    EXPECT_EQ(answer["matches"][0]["metadata"], stored) << run.out;
    // Without this check an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(answer["segments"].empty()) << run.out;
    for (const json& segment : answer["segments"])
        EXPECT_EQ(segment["metadata"], stored) << run.out;
}

// index add keeps the tags the files hold (title, artist, album: FLAC's
// comments, WAV's INFO list) and the duration as metadata; what --meta
// gives wins over a tag, and --no-tags keeps only what --meta gives.
TEST_F(MatchCliRecords, IndexAddStoresTheFilesTagsUnlessTold) {
    // Writes 20 seconds of mono music with three tags. An ASSERT in here leaves only the lambda:
    // the test is marked as failed but goes on.
    auto write_tagged = [&](const std::string& name, int format, const char* title) {
        const Signal signal = melody_signal(20, kRate, 3);
        SF_INFO info{};
        info.channels = 1;
        info.samplerate = static_cast<int>(kRate);
        info.format = format;
        SNDFILE* out = sf_open(file(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        // The tags are set before the first sample is written, since FLAC keeps them ahead of the
        // audio.
        sf_set_string(out, SF_STR_TITLE, title);
        sf_set_string(out, SF_STR_ARTIST, "Somebody");
        // Both files get this album in UTF-8, so the WAV carries a Latin-1 title next to a UTF-8
        // album and each must be read correctly.
        sf_set_string(out, SF_STR_ALBUM, "Tests \xc3\xa0 part");  // UTF-8
        std::vector<short> pcm(signal.samples.size());
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<short>(std::lround(signal.samples[i] * 16384.0));
        ASSERT_EQ(sf_writef_short(out, pcm.data(), static_cast<sf_count_t>(pcm.size())),
                  static_cast<sf_count_t>(pcm.size()));
        // Closing completes the file, so it has to happen before index add reads it.
        sf_close(out);
    };
    // FLAC's comments are UTF-8; a WAV's INFO list may be Latin-1, as older tags are.
    write_tagged("tagged.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "  Third \xc3\xa9tude ");
    // Here \xe9 is a single Latin-1 byte. It is not valid UTF-8, where that byte would need
    // continuation bytes after it and not a "t".
    write_tagged("tagged.wav", kWav16, "  Third \xe9tude ");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        json metadata;
    };
    // Both files must give these same values: the spaces around the title are gone and either
    // encoding of the accented letter ends as the same character.
    const json tags = {{"title", "Third \u00e9tude"},
                       {"artist", "Somebody"},
                       {"album", "Tests \u00e0 part"},
                       {"duration", "20.000"}};
    // Starts from the tags, so the title, album and duration must survive when --meta replaces the
    // artist and adds a year.
    json given = tags;
    given["artist"] = "Another";
    given["year"] = "2027";
    // The last two rows show that --no-tags drops the duration as well as the tags, down to an
    // empty object when no --meta is given.
    const Case cases[] = {
        {"the tags", {}, tags},
        {"--meta wins", {"--meta", "artist=Another", "--meta", "year=2027"}, given},
        {"--no-tags", {"--no-tags", "--meta", "year=2027"}, json({{"year", "2027"}})},
        {"--no-tags alone", {"--no-tags"}, json::object()},
    };
    for (const char* name : {"tagged.flac", "tagged.wav"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ", " + c.what);
            const std::string index = file("tags.db");
            // Each case builds its index anew, so metadata stored by the case before cannot show
            // up in this one. On the first round there is nothing to remove, which is not an
            // error.
            std::filesystem::remove(index);
            std::vector<std::string> args{"index", "add", index, file(name)};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CliRun added = run_cli(args);
            ASSERT_EQ(added.status, 0) << added.err;
            const CliRun listed = run_cli({"index", "list", index, "--format", "json"});
            ASSERT_EQ(listed.status, 0) << listed.err;
            // The index holds one track, so the whole output is one JSON object and can be parsed
            // without splitting it into lines.
            EXPECT_EQ(json::parse(listed.out)["metadata"], c.metadata) << listed.out;
        }
    }
}
