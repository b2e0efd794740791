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
