// SPDX-License-Identifier: Apache-2.0
// The matching commands as a user runs them: compare, index add / list /
// stats / remove, identify and dedup on synthesised recordings, and the
// answers for short, silent and unreadable inputs and unusable indexes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../match/melody_fixture.h"
#include "cli_runner.h"

using namespace brivelstone::test;
using nlohmann::json;

namespace {

// Runs the command-line program on generated audio files and checks its exit status, standard
// output and standard error. The fixture writes the same recordings into a temporary directory
// before each test, and the tests create the index themselves with "index add" where they need
// one. Track 2, the clip and the short file share seed 2, so the clip has a known source and a
// known offset, while the stranger's seed belongs to no track. Within a test the commands build on
// one another through the index file, so their order matters.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Tracks committed to the index file so far (0 while it cannot be read).
int stored_tracks(const std::string& path) {
    // SQLite can hand back a handle even when opening fails, so the close stands outside the
    // success branch. Closing a null handle does nothing.
    sqlite3* file = nullptr;
    int count = 0;
    // Read-only opening never creates the file, so polling for an index that does not exist yet
    // leaves the path free for the program under test.
    if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(file, "SELECT count(*) FROM tracks", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        // A failed prepare, for instance before the table exists, leaves the statement null, which
        // finalize accepts. The count then stays 0.
        sqlite3_finalize(statement);
    }
    sqlite3_close(file);
    return count;
}

class MatchCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_.path() / "library");
        for (uint32_t seed = 1; seed <= 3; ++seed)
            write_audio(track(seed), kWav16, melody_signal(30, 22050, seed));
        // An excerpt of track 2, 9.4 s in, -6 dB at 44.1 kHz.
        write_audio(clip(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                    melody_signal(12, 44100, 2, 9.4, 0.5));
        write_audio(stranger(), kWav16, melody_signal(12, 22050, 7));
        write_audio(dir_.file("short.wav"), kWav16, melody_signal(2, 22050, 2));
        write_audio(dir_.file("silence.wav"), kWav16,
                    Signal{1, 22050, std::vector<double>(22050 * 15, 0.0)});
    }
    std::string track(uint32_t seed) const {
        return dir_.file("library/track" + std::to_string(seed) + ".wav");
    }
    std::string clip() const { return dir_.file("clip.flac"); }
    std::string stranger() const { return dir_.file("stranger.wav"); }
    std::string db() const { return dir_.file("index.db"); }

    TempDir dir_;
};

}  // namespace

TEST_F(MatchCli, CompareGivesVerdictOffsetAndConfidence) {
    const CliRun same = run_cli({"compare", track(2), clip(), "--format", "json"});
    ASSERT_EQ(same.status, 0) << same.err;
    const json answer = json::parse(same.out);
    EXPECT_TRUE(answer["same"].get<bool>());
    EXPECT_NEAR(answer["offset_seconds"].get<double>(), 9.4, 0.15);
    EXPECT_GT(answer["confidence"].get<double>(), 0.5);
    // The clip covers 9.4 s to 21.4 s of a 30 s track, so its whole 12 s could overlap. Asking for
    // more than 8 s leaves room for loss at the edges.
    EXPECT_GT(answer["overlap_seconds"].get<double>(), 8.0);

    // A verdict of "different" is a result and not a failure, so the status is still 0.
    const CliRun other = run_cli({"compare", track(1), clip()});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("\tdifferent\t"), std::string::npos) << other.out;
}

TEST_F(MatchCli, IndexRoundTrip) {
    const CliRun added = run_cli({"index", "add", db(), track(1), track(2), track(3), "--meta",
                                  "album=Tests", "--jobs", "2"});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_EQ(lines(added.out).size(), 3u);
    EXPECT_NE(lines(added.out)[1].find("\tadded\t2"), std::string::npos) << added.out;

    const CliRun again = run_cli({"index", "add", db(), (dir_.path() / "library").string(),
                                  dir_.file("short.wav"), dir_.file("silence.wav")});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find(track(2) + "\tunchanged\t2"), std::string::npos) << again.out;
    EXPECT_NE(again.err.find("short.wav: too short: matching needs 2.5 s"), std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("silence.wav: silent"), std::string::npos) << again.err;

    // Answers in input order; "no match" is an answer, the short query fails
    // (its error record comes last).
    const CliRun found =
        run_cli({"identify", db(), stranger(), clip(), dir_.file("short.wav"), "--format", "json"});
    EXPECT_EQ(found.status, 1);
    const std::vector<std::string> answers = lines(found.out);
    ASSERT_EQ(answers.size(), 3u) << found.out;
    EXPECT_EQ(json::parse(answers[2])["error"]["kind"], "too_short");
    EXPECT_EQ(json::parse(answers[0])["matches"].size(), 0u);
    const json best = json::parse(answers[1])["matches"].at(0);
    EXPECT_EQ(best["id"], 2);
    EXPECT_EQ(best["path"], track(2));
    EXPECT_NEAR(best["offset_seconds"].get<double>(), 9.4, 0.15);
    EXPECT_NE(found.err.find("short.wav: too short"), std::string::npos) << found.err;

    // A cut of a whole track finds the track at the cut.
    const CliRun cut = run_cli({"identify", db(), track(3), "--start", "12", "--duration", "10"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.out.find("\t3\t" + track(3) + "\toffset 1"), std::string::npos) << cut.out;

    const CliRun listed = run_cli({"index", "list", db(), "--format", "json"});
    ASSERT_EQ(lines(listed.out).size(), 3u);
    EXPECT_EQ(json::parse(lines(listed.out)[0])["metadata"]["album"], "Tests");
    const CliRun stats = run_cli({"index", "stats", db(), "--format", "json"});
    EXPECT_EQ(json::parse(stats.out)["tracks"], 3);

    EXPECT_EQ(run_cli({"index", "remove", db(), "2"}).status, 0);
    EXPECT_EQ(run_cli({"index", "remove", db(), track(2)}).status, 1);
    const CliRun gone = run_cli({"identify", db(), clip()});
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.out, clip() + "\tno match\n");
}

// Each member of a group of duplicates: where it lies in the group's first,
// how certain, and whether it is the same bytes as another member.
TEST_F(MatchCli, DedupGroupsCopiesOfFiles) {
    write_audio(dir_.file("copy.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                melody_signal(25, 16000, 3, 2.0, 0.5));
    std::filesystem::copy_file(track(1), dir_.file("same.wav"));
    const std::vector<std::string> files{track(1), track(2), track(3), dir_.file("copy.flac"),
                                         dir_.file("same.wav")};
    std::vector<std::string> args{"dedup"};
    args.insert(args.end(), files.begin(), files.end());
    const CliRun run = run_cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> groups = lines(run.out);
    ASSERT_EQ(groups.size(), 2u) << run.out;
    EXPECT_EQ(groups[0].rfind(track(1) + "\toffset 0.000 s\tconfidence ", 0), 0u) << groups[0];
    EXPECT_NE(groups[0].find("\texact copy\t" + dir_.file("same.wav") + "\toffset 0.000 s"),
              std::string::npos)
        << groups[0];
    EXPECT_EQ(groups[1].rfind(track(3) + "\toffset 0.000 s\tconfidence ", 0), 0u) << groups[1];
    EXPECT_NE(groups[1].find("\tsame music\t" + dir_.file("copy.flac") + "\toffset 2.0"),
              std::string::npos)
        << groups[1];

    args.insert(args.end(), {"--format", "json"});
    const CliRun json_run = run_cli(args);
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    const std::vector<std::string> json_groups = lines(json_run.out);
    ASSERT_EQ(json_groups.size(), 2u) << json_run.out;
    struct Member {
        std::string path;
        double offset;
        bool exact_copy;
    };
    const std::vector<std::vector<Member>> expected{
        {{track(1), 0.0, true}, {dir_.file("same.wav"), 0.0, true}},
        {{track(3), 0.0, false}, {dir_.file("copy.flac"), 2.0, false}},
    };
    for (size_t g = 0; g < expected.size(); ++g) {
        const json members = json::parse(json_groups[g])["duplicates"];
        ASSERT_EQ(members.size(), expected[g].size()) << json_groups[g];
        for (size_t m = 0; m < expected[g].size(); ++m) {
            SCOPED_TRACE(expected[g][m].path);
            EXPECT_EQ(members[m]["path"], expected[g][m].path);
            EXPECT_NEAR(members[m]["offset_seconds"].get<double>(), expected[g][m].offset, 0.15);
            EXPECT_GT(members[m]["confidence"].get<double>(), 0.5);
            EXPECT_LE(members[m]["confidence"].get<double>(), 1.0);
            EXPECT_EQ(members[m]["exact_copy"].get<bool>(), expected[g][m].exact_copy);
        }
    }
    // An index of the same files gives the same groups.
    std::vector<std::string> add{"index", "add", db()};
    add.insert(add.end(), files.begin(), files.end());
    ASSERT_EQ(run_cli(add).status, 0);
    EXPECT_EQ(run_cli({"dedup", db()}).out, run.out);
}

// On a terminal, dedup shows its progress: the files analysed, then the
// tracks looked for among the others; never on standard output.
TEST_F(MatchCli, DedupShowsProgressOnATerminal) {
    const std::string command =
        "script -qfec " +
        shell_quote(shell_quote(BRIVELSTONE_CLI) + " dedup " + shell_quote(track(1)) + " " +
                    shell_quote(track(2)) + " " + shell_quote(track(3)) + " 2>&1 >" +
                    shell_quote(dir_.file("out"))) +
        " /dev/null >" + shell_quote(dir_.file("terminal"));
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string terminal = read_file(dir_.file("terminal"));
    EXPECT_NE(terminal.find("] 3/3 files"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("] 3/3 tracks"), std::string::npos) << terminal;
    EXPECT_EQ(read_file(dir_.file("out")), "");                 // three different tracks
    EXPECT_EQ(run_cli({"dedup", track(1), track(2)}).err, "");  // not a terminal
}

// Each job of identify holds a generator per query phase: more jobs than the
// memory there is can take are warned about before they start, as for
// fingerprint. (Missing files: no generator is made.)
TEST_F(MatchCli, JobsThatWouldNeedMoreMemoryThanThereIsAreWarnedAbout) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t available_kib = 0;
    std::string unit;
    while (meminfo >> key >> available_kib >> unit && key != "MemAvailable:") {
    }
    // About 5.25 MB a query job (four phases of 8192-sample frames): twice
    // what is available, unless that means more threads than a test should
    // start.
    const uint64_t jobs = available_kib / 1024 * 2 * 4 / 21 + 1;
    if (key != "MemAvailable:" || jobs > 6000)
        GTEST_SKIP() << "this machine's memory takes too many jobs to exceed";
    std::vector<std::string> args{"identify", db(), "--jobs", std::to_string(jobs)};
    ASSERT_EQ(run_cli({"index", "add", db(), track(1)}).status, 0);
    for (uint64_t i = 0; i < jobs; ++i)
        args.push_back("m");
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("brivelstone: warning: " + std::to_string(jobs) +
                                " jobs with these settings may need about ",
                            0),
              0u)
        << run.err.substr(0, 300);
    EXPECT_NE(run.err.find(" would fit\n"), std::string::npos);
    // Within the memory there is, nothing is said.
    const CliRun few = run_cli({"identify", db(), "m", "m", "--jobs", "2"});
    EXPECT_EQ(few.err.find("warning"), std::string::npos) << few.err;
}

// An index of the schema before the matcher's own frame grid: every command
// that reads it says in one line how to make it current, and index rebuild
// does, keeping each track's id and metadata.
TEST_F(MatchCli, AnIndexOfTheOlderSchemaSaysHowToRebuildIt) {
    ASSERT_EQ(run_cli({"index", "add", db(), track(1), track(2), "--meta", "album=Tests"}).status,
              0);
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &file), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(file, "PRAGMA user_version = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(file);
    const std::string line = "brivelstone: " + db() +
                             ": the index holds fingerprints of an earlier version (schema 1), "
                             "which this one cannot match; 'brivelstone index rebuild " +
                             db() +
                             "' fingerprints its tracks again, keeping their ids and metadata\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"identify", db(), clip()},
                                                 {"index", "list", db()},
                                                 {"index", "add", db(), track(3)},
                                                 {"dedup", db()}}) {
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, line) << args[0];
    }
    const CliRun rebuilt = run_cli({"index", "rebuild", db()});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.out.find(track(2) + "\trebuilt\t2"), std::string::npos) << rebuilt.out;
    const CliRun found = run_cli({"identify", db(), clip(), "--format", "json"});
    ASSERT_EQ(found.status, 0) << found.err;
    const json best = json::parse(lines(found.out).at(0))["matches"].at(0);
    EXPECT_EQ(best["id"], 2);
    EXPECT_EQ(best["metadata"]["album"], "Tests");
}

TEST_F(MatchCli, UnusableIndexesAndUsageErrors) {
    write_bytes(dir_.file("notes.db"), std::string(4096, 'n'));
    // An index whose first page is damaged after its header: still an
    // SQLite file, never to be taken for audio.
    ASSERT_EQ(run_cli({"index", "add", db(), track(1)}).status, 0);
    std::string damaged = read_file(db());
    ASSERT_GT(damaged.size(), 4096u);
    std::fill(damaged.begin() + 100, damaged.begin() + 4096, '\x5a');
    write_bytes(dir_.file("damaged.db"), damaged);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* words;
    };
    const Case cases[] = {
        {{"index", "add", dir_.file("no/such/dir/index.db"), track(1)}, 1, "cannot open"},
        {{"identify", dir_.file("missing.db"), clip()}, 1, "cannot open"},
        {{"identify", dir_.file("notes.db"), clip()}, 1, "not an index"},
        {{"index", "stats", dir_.file("notes.db")}, 1, "not an index"},
        {{"dedup", dir_.file("damaged.db")}, 1, "it is damaged"},
        {{"index", "list", dir_.file("damaged.db")}, 1, "it is damaged"},
        {{"identify", "/dev/null", clip()}, 1, "not a regular file"},
        {{"identify", db()}, 2, "QUERY"},
        {{"compare", track(1)}, 2, "B"},
        {{"index", "add", db()}, 2, "no files"},
        {{"index", "add", db(), track(1), "--meta", "k=\xff"},
         2,
         "--meta 'k=\\xFF': metadata must be UTF-8 text"},
        {{"index", "add", db(), track(1), "--meta", "k=1", "--meta", "k=2"},
         2,
         "--meta 'k=2': the key 'k' is given twice"},
        {{"identify", db(), clip(), "--top", "0"}, 2, "top"},
        // Out of range, or not a command: what was wrong and what would do.
        {{"identify", db(), clip(), "--jobs", "0"},
         2,
         "--jobs: Value 0 not in range 1 to 4294967295"},
        {{"dedup", "--jobs", "-1", db()}, 2, "--jobs: Value -1 not in range 1 to 4294967295"},
        {{"index", "add", db(), track(1), "--jobs", "99999999999"},
         2,
         "not in range 1 to 4294967295"},
        {{"fingerprint", "--max-seconds", "-1", track(1)},
         2,
         "--max-seconds: Value -1 not in range"},
        {{"idnetify", db(), clip()}, 2, "'idnetify' is not a command; did you mean 'identify'?"},
        {{"fingerprnt", track(1)}, 2, "did you mean 'fingerprint'?"},
        {{"--module", "x.so", "compre", track(1), clip()}, 2, "did you mean 'compare'?"},
        {{"index", "ad", db(), track(1)}, 2, "'ad' is not an index command; did you mean 'add'?"},
        {{"song.wav"},
         2,
         "the choices are fingerprint, info, compare, index, identify, scan, dedup"},
        {{}, 2, "a command is needed: fingerprint, info, compare, index, identify, scan, dedup"},
        {{"index"}, 2, "index needs a command: add, remove, list, stats, prune, rebuild"},
    };
    for (const Case& c : cases) {
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// An option before the database takes one value, as --set does: it must not
// swallow the database and the files after it.
TEST_F(MatchCli, MetadataBeforeTheDatabaseTakesOneValueEach) {
    const CliRun added = run_cli({"index", "add", "--meta", "album=Tests", "--meta", "year=2020",
                                  "--no-tags", db(), track(1), track(2)});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_EQ(lines(added.out).size(), 2u) << added.out;
    const CliRun listed = run_cli({"index", "list", "--format", "json", db()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(lines(listed.out).size(), 2u) << listed.out;
    for (const std::string& line : lines(listed.out)) {
        const json track = json::parse(line);
        EXPECT_EQ(track["metadata"], json({{"album", "Tests"}, {"year", "2020"}})) << line;
    }
}

TEST_F(MatchCli, AHandEditedTrackIsLeftOutAndCounted) {
    ASSERT_EQ(run_cli({"index", "add", db(), track(1), track(2), track(3)}).status, 0);
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &file), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(file, "UPDATE tracks SET band_count = 0, frame_count = -1 WHERE id = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(file);

    const CliRun stats = run_cli({"index", "stats", db(), "--format", "json"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(json::parse(stats.out)["unusable_tracks"], 1);
    EXPECT_NE(run_cli({"index", "stats", db()}).out.find("\t1 unusable tracks"), std::string::npos);
    const CliRun found = run_cli({"identify", db(), clip(), track(3)});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find(clip() + "\tno match"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("\t3\t" + track(3)), std::string::npos) << found.out;
    EXPECT_NE(found.err.find("warning: 1 track of the index was left out"), std::string::npos)
        << found.err;
    const CliRun groups = run_cli({"dedup", db()});
    EXPECT_EQ(groups.status, 0) << groups.err;
    const CliRun removed = run_cli({"index", "remove", db(), "2"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(
        json::parse(run_cli({"index", "stats", db(), "--format", "json"}).out)["unusable_tracks"],
        0);
}

TEST_F(MatchCli, AnIndexAmongTheRecordingsIsNotTakenForOne) {
    const std::string library = (dir_.path() / "library").string();
    const std::string index = library + "/n.db";
    ASSERT_EQ(run_cli({"index", "add", index, track(1)}).status, 0);
    // A journal left behind, and the index's log files while a reader has
    // it open, all lie in the folder being scanned.
    write_bytes(index + "-journal", "");
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(index.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM tracks", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(std::filesystem::exists(index + "-wal"));
    ASSERT_TRUE(std::filesystem::exists(index + "-shm"));
    const CliRun run = run_cli({"index", "add", index, library, "--format", "json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines(run.out).size(), 3u) << run.out;
    EXPECT_EQ(run.out.find("n.db"), std::string::npos) << run.out;
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
}

// A music folder holds covers, playlists and logs beside the audio: a folder
// scan takes the files with an audio extension (in any case), --all-files
// every file, and a file named by itself is always tried.
TEST_F(MatchCli, FolderScansTakeAudioFilesByExtension) {
    const std::string library = (dir_.path() / "library").string();
    std::filesystem::create_directory(library + "/extra");
    write_audio(library + "/extra/Track4.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                melody_signal(20, 22050, 4));
    for (const char* name : {"cover.jpg", "album.m3u", "rip.log", "extra/notes", "extra/.hidden"})
        write_bytes(library + "/" + name, "not audio\n");
    struct Case {
        std::vector<std::string> args;
        size_t answers;    // lines on standard output
        bool every_file;   // the folder's other files were tried (and failed)
        bool cover_named;  // cover.jpg was named by itself (and failed)
    };
    const Case cases[] = {
        {{"index", "add", db(), library}, 4, false, false},
        {{"fingerprint", library}, 4, false, false},
        {{"dedup", library}, 0, false, false},
        {{"index", "add", dir_.file("all.db"), "--all-files", library}, 4, true, false},
        {{"fingerprint", "--all-files", library}, 4, true, false},
        {{"dedup", "--all-files", library}, 0, true, false},
        {{"fingerprint", library, library + "/cover.jpg"}, 4, false, true},
    };
    for (const Case& c : cases) {
        const CliRun run = run_cli(c.args);
        const std::string shown = c.args[0] + " " + c.args[1];
        EXPECT_EQ(run.status, c.every_file || c.cover_named ? 1 : 0) << shown << ": " << run.err;
        EXPECT_EQ(lines(run.out).size(), c.answers) << shown << ": " << run.out;
        EXPECT_EQ(run.err.find("album.m3u") != std::string::npos, c.every_file)
            << shown << ": " << run.err;
        EXPECT_EQ(run.err.find("cover.jpg") != std::string::npos, c.every_file || c.cover_named)
            << shown << ": " << run.err;
    }
}

TEST_F(MatchCli, AnAddKilledMidRunKeepsWholeBatches) {
    std::vector<std::string> args = {"index", "add", db(), "--batch", "1", "--jobs", "1"};
    for (int copy = 0; copy < 120; ++copy) {
        const std::string name = dir_.file("copy" + std::to_string(copy) + ".wav");
        std::filesystem::copy_file(track(1 + copy % 3), name);
        args.push_back(name);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char*> argv = {const_cast<char*>(BRIVELSTONE_CLI)};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execv(BRIVELSTONE_CLI, argv.data());
        _exit(127);
    }
    // Killed as soon as the first batch is in, whatever it is doing then.
    for (int wait = 0; wait < 6000 && stored_tracks(db()) == 0; ++wait)
        usleep(5000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const CliRun stats = run_cli({"index", "stats", db(), "--format", "json"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    const json figures = json::parse(stats.out);
    const int tracks = figures["tracks"];
    EXPECT_GT(tracks, 0);
    EXPECT_LT(tracks, 120);
    // Whole tracks only: every stored frame but the last two of each (a key
    // pairs a frame with the one two steps on) has its posting, and every
    // track its metadata row.
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db().c_str(), &file, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(file, "SELECT count(*) FROM postings", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), figures["frames"].get<int>() - 2 * tracks);
    sqlite3_finalize(count);
    sqlite3_close(file);
    const CliRun found = run_cli({"identify", db(), clip()});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(run_cli({"index", "add", db(), track(1)}).status, 2);
}

TEST_F(MatchCli, NoRoomToWriteKeepsTheIndexAsItWas) {
    ASSERT_EQ(run_cli({"index", "add", db(), track(1)}).status, 0);
    // A file size limit of 50 KiB (SIGXFSZ ignored, so writes fail instead)
    // stands in for a full disk: the batch of 40 tracks cannot be written.
    std::string command = "trap '' XFSZ; ulimit -f 100; exec " + shell_quote(BRIVELSTONE_CLI) +
                          " index add " + shell_quote(db()) + " --batch 100";
    // The copies alternate between tracks 2 and 3, so track 1 from the first add stays the only
    // recording that may be listed afterwards.
    for (int copy = 0; copy < 40; ++copy) {
        const std::string name = dir_.file("copy" + std::to_string(copy) + ".wav");
        std::filesystem::copy_file(track(2 + copy % 2), name);
        command += " " + shell_quote(name);
    }
    command += " >" + shell_quote(dir_.file("out")) + " 2>" + shell_quote(dir_.file("err"));
    // The limit and the ignored signal apply to the child shell and survive its exec, while the
    // test process keeps its own settings. Because of the exec, the status is that of the program
    // itself.
    const int raw = std::system(("sh -c " + shell_quote(command)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string err = read_file(dir_.file("err"));
    // The failure belongs to the batch, so it is reported once and not for each of the 40 files.
    EXPECT_EQ(lines(err).size(), 1u) << err;
    EXPECT_NE(err.find("disk"), std::string::npos) << err;
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    // No track may be announced as added before its batch is really stored.
    EXPECT_EQ(read_file(dir_.file("out")), "");
    const CliRun listed = run_cli({"index", "list", db()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(lines(listed.out).size(), 1u) << listed.out;
    // The failed batch held copies of track 2, the clip's source, so a match here would reveal
    // leftovers of it.
    EXPECT_EQ(run_cli({"identify", db(), clip()}).out, clip() + "\tno match\n");
}
