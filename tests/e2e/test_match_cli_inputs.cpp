// SPDX-License-Identifier: Apache-2.0
// What the matching commands take as inputs and how they name them: stored
// paths resolved through links, standard input read by one reader, FIFOs and
// devices refused where a file is needed, --start and --duration as plain
// seconds, and names that are not UTF-8 kept in the output.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../match/melody_fixture.h"
#include "cli_runner.h"

using namespace brivelstone::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Runs one statement on an index file, as a hand edit or an older version would.
void execute(const std::string& database, const std::string& sql) {
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &file), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(file, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(file);
}

std::string sql_text(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

class MatchCliInputs : public ::testing::Test {
protected:
    std::string write(const std::string& name, uint32_t seed, double seconds = 20) {
        const std::string path = dir_.file(name);
        write_audio(path, kWav16, melody_signal(seconds, 22050, seed));
        return path;
    }
    std::string db() const { return dir_.file("index.db"); }
    // The index's tracks as JSON objects, in id order.
    std::vector<json> tracks() const {
        std::vector<json> result;
        const CliRun run = run_cli({"index", "list", db(), "--format", "json"});
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& line : lines(run.out))
            result.push_back(json::parse(line));
        return result;
    }

    TempDir dir_;
};

}  // namespace

// "link/../x.wav" opens the x.wav beside the link's target, not the one
// beside the link: the stored path must be the file that was read. Indexes
// written before paths were resolved keep their tracks reachable by path.
TEST_F(MatchCliInputs, StoredPathsAreResolvedAndEarlierLexicalPathsStillFound) {
    fs::create_directories(dir_.path() / "real" / "sub");
    fs::create_directory_symlink(dir_.path() / "real" / "sub", dir_.path() / "link");
    const std::string behind_link = write("real/x.wav", 1);
    const std::string beside_link = write("x.wav", 2);
    const std::string through_link = dir_.file("link/../x.wav");
    const std::string real = fs::canonical(behind_link).string();

    ASSERT_EQ(run_cli({"index", "add", db(), through_link}).status, 0);
    ASSERT_EQ(tracks().size(), 1u);
    EXPECT_EQ(tracks()[0]["path"], real);
    // The file beside the link is another track, and naming the link's way
    // again finds the first one, not it.
    ASSERT_EQ(run_cli({"index", "add", db(), beside_link}).status, 0);
    const CliRun again = run_cli({"index", "add", db(), through_link});
    EXPECT_NE(again.out.find("\tunchanged\t1"), std::string::npos) << again.out;

    // An index from before: the track of real/sub/y.wav stored under
    // link/y.wav, lexically normalised.
    const std::string in_link = dir_.file("link/y.wav");
    write("real/sub/y.wav", 3);
    ASSERT_EQ(run_cli({"index", "add", db(), in_link}).status, 0);
    const std::string lexical = fs::path(in_link).lexically_normal().string();
    execute(db(), "UPDATE tracks SET path = " + sql_text(lexical) + " WHERE id = 3");
    const CliRun unchanged = run_cli({"index", "add", db(), in_link});
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_NE(unchanged.out.find("\tunchanged\t3"), std::string::npos) << unchanged.out;
    // A changed file replaces the track where it is stored.
    write("real/sub/y.wav", 4);
    const CliRun replaced = run_cli({"index", "add", db(), in_link});
    EXPECT_NE(replaced.out.find("\treplaced\t3"), std::string::npos) << replaced.out;
    ASSERT_EQ(tracks().size(), 3u);
    EXPECT_EQ(tracks()[2]["path"], lexical);

    const CliRun removed = run_cli({"index", "remove", db(), in_link, through_link});
    EXPECT_EQ(removed.status, 0) << removed.err;
    ASSERT_EQ(tracks().size(), 1u);
    EXPECT_EQ(tracks()[0]["path"], fs::canonical(beside_link).string());
}

// Standard input has one reader: "-" twice (or "-" and a file list read from
// it) is a usage error before anything is read, for every command.
TEST_F(MatchCliInputs, StandardInputNamedTwiceIsAUsageError) {
    const std::string track = write("a.wav", 1);
    ASSERT_EQ(run_cli({"index", "add", db(), track}).status, 0);
    write_bytes(dir_.file("list"), "-\n" + track + "\n-\n");
    const std::vector<std::string> cases[] = {
        {"identify", db(), "-", "-"},
        {"identify", db(), track, "-", "--jobs", "2", "-"},
        {"compare", "-", "-"},
        {"dedup", "-", "-"},
        {"dedup", "--files-from", "-", "-"},
        {"dedup", "--files-from", dir_.file("list")},
        {"fingerprint", "--files-from", dir_.file("list")},
    };
    for (const std::vector<std::string>& args : cases) {
        const CliRun run = run_cli(args, track);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args.back() << run.err;
        EXPECT_NE(run.err.find("standard input (-) can be read only once"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "") << args[0];
    }
    // One stream under two names has one reader too; nothing waits on the
    // FIFO, which no one writes.
    const std::string fifo = dir_.file("stream.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string q_fifo = shell_quote(fifo);
    const std::string scripts[] = {
        "cat a.wav | \"$CLI\" identify " + shell_quote(db()) + " - /dev/stdin",
        "cat a.wav | \"$CLI\" fingerprint /dev/stdin -",
        "\"$CLI\" compare " + q_fifo + " " + q_fifo,
        "\"$CLI\" dedup a.wav " + q_fifo + " a.wav " + q_fifo,
    };
    for (const std::string& script : scripts) {
        const CliRun run = run_shell("cd " + shell_quote(dir_.path().string()) +
                                     " && timeout 60 sh -c " + shell_quote(script));
        EXPECT_EQ(run.status, 2) << script << "\n" << run.err;
        EXPECT_NE(run.err.find(" are one stream, which can be read only once"), std::string::npos)
            << script << "\n"
            << run.err;
    }
    // Once is fine, and gives the answer the file gives.
    const CliRun once = run_cli({"identify", db(), "-"}, track);
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_NE(once.out.find("-\t1\t"), std::string::npos) << once.out;
}

// An index keeps a file by its path and reads it again to see whether it
// changed, so `index add` takes regular files only: "-" is standard input
// (never a file of that name, which "./-" names), and a FIFO or a device is
// refused before it is opened. An index that is a FIFO or a device is
// refused by every command instead of waiting for a writer. Every line
// names the path once.
TEST_F(MatchCliInputs, StreamsAndDevicesAreRefusedWhereAFileMustBeReadAgain) {
    const std::string track = write("a.wav", 1);
    ASSERT_EQ(run_cli({"index", "add", db(), track}).status, 0);
    const std::string dash = write("-", 2);
    const std::string fifo = dir_.file("stream.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string script;  // run in the test's folder
        int status;
        std::string message;  // the whole of standard error
    };
    const std::string q_db = shell_quote(db());
    const std::string q_fifo = shell_quote(fifo);
    const std::string stream_refused =
        ": an index keeps files it can read again (save the stream to a file first)";
    const std::string fifo_index = fifo + ": not a regular file, not an index";
    const Case cases[] = {
        {"\"$CLI\" index add " + q_db + " - < a.wav", 1,
         "-: standard input cannot be added" + stream_refused},
        {"\"$CLI\" index add " + q_db + " " + q_fifo, 1,
         fifo + ": is a FIFO, not a regular file" + stream_refused},
        {"\"$CLI\" index add " + q_db + " /dev/zero", 1,
         "/dev/zero: is a character device, not a regular file" + stream_refused},
        {"\"$CLI\" index add " + q_db + " missing.wav", 1,
         "missing.wav: cannot open: No such file or directory"},
        {"\"$CLI\" index add " + q_fifo + " a.wav", 1, fifo_index},
        {"\"$CLI\" identify " + q_fifo + " a.wav", 1, fifo_index},
        {"\"$CLI\" index list " + q_fifo, 1, fifo_index},
        {"\"$CLI\" index stats " + q_fifo, 1, fifo_index},
        {"\"$CLI\" index remove " + q_fifo + " 1", 1, fifo_index},
        {"\"$CLI\" dedup " + q_fifo, 1, fifo_index},
        {"\"$CLI\" index list /dev/null", 1, "/dev/null: not a regular file, not an index"},
    };
    for (const Case& c : cases) {
        // A hang would be the fault: it ends in a failure, not a stuck test.
        const CliRun run = run_shell("cd " + shell_quote(dir_.path().string()) +
                                     " && timeout 60 sh -c " + shell_quote(c.script));
        EXPECT_EQ(run.status, c.status) << c.script << "\n" << run.err;
        EXPECT_EQ(run.err, "brivelstone: " + c.message + "\n") << c.script;
    }
    const CliRun listed = run_cli({"index", "list", db()});
    EXPECT_EQ(lines(listed.out).size(), 1u) << listed.out;
    // The file named "-" is added by a path that cannot be mistaken.
    const CliRun added = run_shell("cd " + shell_quote(dir_.path().string()) +
                                   " && \"$CLI\" index add " + q_db + " ./- < a.wav");
    EXPECT_EQ(added.out, "./-\tadded\t2\n") << added.err;
    EXPECT_EQ(tracks().back()["path"], fs::canonical(dash).string());
    // Where a stream is read once, a FIFO is an input like any other.
    const CliRun found =
        run_shell("cd " + shell_quote(dir_.path().string()) + " && (timeout 60 cat a.wav > " +
                  q_fifo + " &) && timeout 60 \"$CLI\" identify " + q_db + " " + q_fifo);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find(fifo + "\t1\t"), std::string::npos) << found.out;
}

// Lost output is said once, whichever command lost it and however many
// writes fail after the first; past a file size limit the program says so
// too instead of dying of the signal.
TEST_F(MatchCliInputs, LostOutputIsOneLineAndExitOne) {
    const std::string track = write("a.wav", 1);
    ASSERT_EQ(run_cli({"index", "add", db(), track}).status, 0);
    const std::string q_db = shell_quote(db());
    const std::string full = "cannot write to standard output: No space left on device";
    struct Case {
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"\"$CLI\" identify " + q_db + " a.wav a.wav > /dev/full", full},
        {"\"$CLI\" compare a.wav a.wav > /dev/full", full},
        {"\"$CLI\" index add " + q_db + " a.wav > /dev/full", full},
        {"\"$CLI\" index add new.db a.wav a.wav --batch 1 > /dev/full", full},
        {"\"$CLI\" index list " + q_db + " > /dev/full", full},
        {"\"$CLI\" index stats " + q_db + " > /dev/full", full},
        {"cp " + q_db + " copy.db && \"$CLI\" index remove copy.db 1 > /dev/full", full},
        {"cp a.wav b.wav && \"$CLI\" dedup a.wav b.wav > /dev/full", full},
        // 1 KiB of output allowed: the Raw block is longer.
        {"ulimit -f 2; \"$CLI\" fingerprint --raw-block a.wav > out",
         "cannot write to standard "
         "output: File too large"},
        {"ulimit -f 2; \"$CLI\" index add limited.db a.wav", "limited.db"},
    };
    for (const Case& c : cases) {
        const CliRun run = run_shell("cd " + shell_quote(dir_.path().string()) + " && " + c.script);
        EXPECT_EQ(run.status, 1) << c.script;
        EXPECT_EQ(lines(run.err).size(), 1u) << c.script << "\n" << run.err;
        EXPECT_NE(run.err.find("brivelstone: " + c.message), std::string::npos) << c.script << "\n"
                                                                                << run.err;
    }
}

// Names are written as every other output writes them: escaped in text
// lines, and in JSON with their exact bytes in "..._base64" when they are
// not UTF-8.
TEST_F(MatchCliInputs, OddNamesAreEscapedInTextAndKeptExactlyInJson) {
    const std::string odd = write("caf\xE9\tb.wav", 1);
    const std::string other = write("other.wav", 2);
    const std::string copy = dir_.file("copy.wav");
    fs::copy_file(odd, copy);
    const std::string stored = fs::canonical(odd).string();
    ASSERT_EQ(run_cli({"index", "add", db(), odd, other}).status, 0);

    // Base64 of the stored path, computed here from its bytes.
    const auto base64 = [](const std::string& bytes) {
        static const char* const kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < bytes.size(); i += 3) {
            uint32_t group = 0;
            const size_t n = std::min<size_t>(3, bytes.size() - i);
            for (size_t k = 0; k < 3; ++k)
                group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
            for (size_t k = 0; k < 4; ++k)
                out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
        }
        return out;
    };
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> pointers;  // to each "..._base64" member
        std::string bytes;                  // that each holds
    };
    const Case cases[] = {
        {{"index", "add", db(), odd}, {"/path_base64"}, odd},
        {{"index", "list", db()}, {"/path_base64"}, stored},
        {{"identify", db(), odd}, {"/path_base64"}, odd},
        {{"identify", db(), other}, {}, ""},
        {{"compare", odd, odd}, {"/reference_base64", "/query_base64"}, odd},
        {{"dedup", odd, copy}, {"/duplicates/0/path_base64"}, odd},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--format", "json"});
        const CliRun run = run_cli(args);
        ASSERT_EQ(run.status, 0) << args[0] << run.err;
        const json first = json::parse(lines(run.out).at(0));
        for (const std::string& pointer : c.pointers)
            EXPECT_EQ(first.at(json::json_pointer(pointer)), base64(c.bytes)) << run.out;
        if (c.pointers.empty()) {
            EXPECT_EQ(run.out.find("_base64"), std::string::npos) << run.out;
        }
    }
    const CliRun found = run_cli({"identify", db(), odd, "--format", "json"});
    EXPECT_EQ(json::parse(found.out)["matches"][0]["path_base64"], base64(stored)) << found.out;

    const CliRun removed = run_cli({"index", "remove", db(), "1"});
    EXPECT_EQ(removed.out,
              "removed\t1\t" + fs::path(stored).parent_path().string() + "/caf\xE9\\tb.wav\n")
        << removed.out;
}

// --start and --duration take plain decimal seconds; what else a number
// reader would take is a usage error that names the option.
TEST_F(MatchCliInputs, CutsInAnyOtherNotationAreUsageErrors) {
    const std::string track = write("a.wav", 1);
    ASSERT_EQ(run_cli({"index", "add", db(), track}).status, 0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"identify", db(), track, "--start", "nan"}, "--start: expected seconds"},
        {{"identify", db(), track, "--start", "0x10"}, "--start: expected seconds"},
        {{"identify", db(), track, "--duration", "nan"}, "--duration: expected seconds"},
        {{"identify", db(), track, "--duration", "0"}, "--duration: must be more than 0"},
        {{"compare", track, track, "--start", "1e3"}, "--start: expected seconds"},
        {{"compare", track, track, "--duration", "inf"}, "--duration: expected seconds"},
    };
    for (const Case& c : cases) {
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 2) << c.args.back() << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const CliRun cut = run_cli(
        {"identify", db(), track, "--start", "5.5", "--duration", "10", "--format", "json"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NEAR(json::parse(cut.out)["matches"][0]["offset_seconds"].get<double>(), 5.5, 0.1);
}
