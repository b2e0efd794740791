// SPDX-License-Identifier: Apache-2.0
// The same input gives byte-identical result documents from the 64-bit Linux
// module, the 32-bit Linux module and the 32-bit Windows DLL: each build's
// document_host writes a transcript of the same cases (COMP_TIME and
// TOTAL_TIME masked), and the three transcripts must be equal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_text.h"

namespace {

namespace fs = std::filesystem;

using brivelstone::test::read_file;
using brivelstone::test::shell_quote;

// Runs `command` through the shell; its exit status, or -1 if it did not exit.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

struct Build {
    std::string name;
    std::string dir;      // its build tree
    std::string wine;     // the wine command that runs its programs, or empty
    std::string rebuild;  // how to bring it up to date when it is missing or stale
};

std::vector<Build> builds() {
    const std::string mingw32 = MINGW32_DIR;
    // The same wine settings as the mingw32 build's tests, and its prefix.
    const std::string wine = std::string("env -u DISPLAY WINEARCH=win32 WINEDEBUG=-all ") +
                             "WINEDLLOVERRIDES=winedbg.exe,winemenubuilder.exe=d WINEPREFIX=" +
                             shell_quote(mingw32 + "/wine-prefix") + " " +
                             shell_quote(WINE_PROGRAM);
    return {
        {"linux64", PLAIN_DIR, "", "the plain build"},
        {"linux32", LINUX32_DIR, "", "cmake --preset linux32 && cmake --build --preset linux32"},
        {"mingw32", mingw32, wine, "cmake --preset mingw32 && cmake --build --preset mingw32"},
    };
}

// The build's document_host and module, as its tests/crossbuild folder names
// them, or an empty text when the build has not written them.
std::string document_host_command(const Build& build) {
    std::ifstream in(fs::path(build.dir) / "tests/crossbuild/document_host_command.txt");
    std::string host;
    std::string module;
    if (!std::getline(in, host) || !std::getline(in, module)) {
        return "";
    }
    return (build.wine.empty() ? "" : build.wine + " ") + shell_quote(host) + " " +
           shell_quote(module);
}

// Line number and both lines where `a` and `b` first differ.
std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream in_a(a);
    std::istringstream in_b(b);
    std::string line_a;
    std::string line_b;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(in_a, line_a));
        const bool more_b = static_cast<bool>(std::getline(in_b, line_b));
        if (!more_a && !more_b) {
            return "the texts differ only in their final line break";
        }
        if (more_a != more_b || line_a != line_b) {
            return "line " + std::to_string(line) + ":\n  " + (more_a ? line_a : "(end)") + "\n  " +
                   (more_b ? line_b : "(end)");
        }
    }
}

}  // namespace

TEST(CrossBuild, ResultDocumentsAreByteIdentical) {
    ASSERT_EQ(std::string(WINE_PROGRAM).find("NOTFOUND"), std::string::npos)
        << "wine is not installed (scripts/install-deps installs it)";
    const fs::path work_dir = WORK_DIR;
    fs::create_directories(work_dir);

    std::vector<std::string> transcripts;
    for (const Build& build : builds()) {
        const fs::path transcript = work_dir / (build.name + ".txt");
        fs::remove(transcript);
        const std::string command = document_host_command(build);
        ASSERT_FALSE(command.empty()) << build.name << " build not found in " << build.dir
                                      << "; build it with " << build.rebuild;
        const int status = run(command + " " + shell_quote(transcript.string()));
        ASSERT_EQ(status, 0) << build.name << ": " << command << " failed; if its module is "
                             << "stale, bring it up to date with " << build.rebuild;
        transcripts.push_back(read_file(transcript.string()));
        // Every case must have produced a document, or there is little to compare.
        EXPECT_NE(transcripts.back().find("<FINGERPRINT"), std::string::npos) << build.name;
        EXPECT_NE(transcripts.back().find(">#</COMP_TIME>"), std::string::npos) << build.name;
    }
    const std::vector<Build> all = builds();
    for (size_t i = 1; i < transcripts.size(); ++i) {
        EXPECT_TRUE(transcripts[i] == transcripts[0])
            << all[i].name << " differs from " << all[0].name << " at "
            << first_difference(transcripts[0], transcripts[i]) << "\n(transcripts in "
            << work_dir.string() << ")";
    }
}
