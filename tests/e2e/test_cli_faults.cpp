// SPDX-License-Identifier: Apache-2.0
// The program as a careless or hostile user meets it: odd inputs, odd names,
// outputs that fail, settings the module would refuse or ignore.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_runner.h"

namespace {

using namespace brivelstone::test;

// Runs the program on inputs and settings that ought to fail and compares its exit status,
// standard output and standard error with exact text. The fixture builds the input files in its
// temporary directory. Tests then start the program through run_cli with an argument list, or
// through run_shell where pipes, redirections or a FIFO are needed. Exit status 1 stands for a
// failed input or output, 2 for a usage error. Where inputs are mixed, the good one mostly comes
// last, so its record shows that earlier failures did not stop the batch.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// GoogleTest builds a new fixture object for each test, so dir_ is not shared between tests and
// names such as good.wav can be reused without clashing.
class CliFaults : public testing::Test {
protected:
    // Returns the full path, ready to pass as an argument or to look for in the output, where
    // records and messages carry the path as it was given.
    std::string write(const std::string& name, const Signal& signal, int format = kWav16) {
        const std::string path = dir_.file(name);
        write_audio(path, format, signal);
        return path;
    }
    // 16 s is just above the 14.21 s the module needs. A shorter signal would turn the good input
    // into a "too short" failure.
    std::string good() { return write("good.wav", chord_signal(16.0, 22050, 1)); }
    TempDir dir_;
};

// Takes the text after the last tab, which leaves out the path, so results for the same audio
// under different names can be compared. A line without a tab gives an empty string.
std::string values_of(const std::string& line) {
    const size_t tab = line.rfind('\t');
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

// A FIFO must be read once: reading it twice would wait for a second writer
// for ever. The batch goes on and the good file's result comes out.
TEST_F(CliFaults, AFifoIsOpenedOnceAndTheBatchFinishes) {
    const std::string good_file = good();
    const std::string short_file = write("short.wav", chord_signal(5.0, 22050, 1, 1.0));
    // The short source makes the FIFO input fail, and the good one makes it succeed. The same
    // command therefore covers both a batch with an error and one without.
    for (const std::string& source : {short_file, good_file}) {
        const std::string fifo = dir_.file("pipe");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // timeout only guards the suite against the hang this test is about.
        const CliRun run = run_shell("(cat " + shell_quote(source) + " > " + shell_quote(fifo) +
                                     ") & timeout 120 \"$CLI\" fingerprint " + shell_quote(fifo) +
                                     " " + shell_quote(good_file) + "; s=$?; wait; exit $s");
        const std::vector<std::string> out = lines(run.out);
        ASSERT_FALSE(out.empty()) << run.err;
        // rfind with position 0 matches only at the start of the string, so this is a "starts
        // with" test. The tab after the path makes sure the whole name matched. With the short
        // source the good file's line may be the only one, hence back() and not a fixed index.
        EXPECT_EQ(out.back().rfind(good_file + "\t", 0), 0u) << run.out;
        if (source == short_file) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(fifo + ": too short: the module needs 14.21 s"),
                      std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            // Both lines come from the same audio, once through the FIFO and once from the file,
            // so the values must be equal although the paths differ.
            EXPECT_EQ(values_of(out[0]), values_of(out[1]));
        }
        // mkfifo fails when the name exists, so the second round needs the first one's FIFO gone.
        std::filesystem::remove(fifo);
    }
}

// Files cut just after their header hold no sample frame at all.
TEST_F(CliFaults, FilesWithoutSampleFramesAreTooShortAndTheBatchGoesOn) {
    const std::string good_file = good();
    const std::string header_only = dir_.file("header.wav");
    // 44 bytes is the length of a plain 16-bit PCM WAV header. The header still announces the 16 s
    // of samples, but none of them follow.
    write_bytes(header_only, read_file(good_file).substr(0, 44));
    const std::string ogg =
        write("empty.ogg", Signal{2, 44100, {}}, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const std::string wav =
        write("empty.wav", Signal{1, 8000, {}}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const CliRun run =
        run_cli({"fingerprint", "--format", "json", header_only, ogg, wav, good_file});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> out = lines(run.out);
    // Failed inputs get a record too: three errors and one result make four lines, in the order of
    // the arguments.
    ASSERT_EQ(out.size(), 4u) << run.out << run.err;
    for (size_t i = 0; i < 3; ++i) {
        const nlohmann::json record = nlohmann::json::parse(out[i]);
        EXPECT_EQ(record["error"]["kind"], "too_short") << out[i];
        EXPECT_EQ(record["error"]["message"], "too short: the file holds no audio") << out[i];
    }
    EXPECT_EQ(nlohmann::json::parse(out[3])["path"], good_file);
}

// Both inputs have the base name good.wav, so their documents would collide. The first in order
// owns good.wav.xml and the second gets good.wav-2.xml, even though the first fails. The folder is
// prepared with a link at the second name and an old document at the first.
TEST_F(CliFaults, OutputDirectoryNeverFollowsLinksAndReflectsThisRun) {
    const std::string good_file = good();
    const std::string missing = dir_.file("sub/good.wav");  // fails, but keeps its place
    const std::string docs = dir_.file("docs");
    std::filesystem::create_directories(docs);
    const std::string victim = dir_.file("victim.txt");
    write_bytes(victim, "precious");
    // The link sits exactly where the good file's document will go. Opening that path for writing
    // would follow the link and overwrite victim.txt.
    std::filesystem::create_symlink(victim, docs + "/good.wav-2.xml");
    write_bytes(docs + "/good.wav.xml", "stale document of an input that now fails");

    const CliRun run =
        run_cli({"fingerprint", "--format", "xml", "--output-dir", docs, missing, good_file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(victim), "precious")
        << "a link in the folder is replaced, not written through";
    EXPECT_FALSE(std::filesystem::is_symlink(docs + "/good.wav-2.xml"));
    EXPECT_EQ(read_file(docs + "/good.wav-2.xml").rfind("<FINGERPRINT", 0), 0u)
        << "named from its position, whatever failed before it";
    EXPECT_FALSE(std::filesystem::exists(docs + "/good.wav.xml"))
        << "the old document of a failed input is removed";
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(docs))
        ++entries;
    // Only good.wav-2.xml may remain: the stale document is gone, and any leftover working file
    // would raise the count.
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";
}

// Every write is checked: a full disk, a closed descriptor, a closed pipe.
TEST_F(CliFaults, WriteErrorsAreOneLineAndExitOne) {
    const std::string good_file = shell_quote(good());
    struct Case {
        std::string script;
        std::string message;
    };
    // /dev/full accepts the open and fails each write with ENOSPC, so the error appears only if
    // the program checks the result of writing or flushing.
    const std::string full = "cannot write to standard output: No space left on device";
    // In the FIFO case, opening for writing blocks until the background subshell has opened the
    // reading end. That subshell then exits, and wait returns only after it has. Descriptor 4 is
    // thus a pipe with no reader, and the ignored SIGPIPE is inherited by the program, which sees
    // EPIPE instead of being killed.
    const Case cases[] = {
        {"\"$CLI\" fingerprint " + good_file + " > /dev/full", full},
        {"\"$CLI\" fingerprint --format json " + good_file + " " + good_file + " > /dev/full",
         full},
        {"\"$CLI\" info > /dev/full", full},
        {"\"$CLI\" --help > /dev/full", full},
        {"\"$CLI\" --version > /dev/full", full},
        {"\"$CLI\" fingerprint " + good_file + " >&-",
         "cannot write to standard output: Bad file descriptor"},
        // With SIGPIPE ignored the write fails with EPIPE; the reader is gone
        // before the program starts.
        {"trap '' PIPE; mkfifo p.fifo; (exec 3<p.fifo) & exec 4>p.fifo; wait; \"$CLI\" "
         "fingerprint " +
             good_file + " >&4",
         "cannot write to standard output: Broken pipe"},
    };
    for (const Case& c : cases) {
        // Changing directory first puts the relative name p.fifo inside the temporary directory.
        const CliRun run = run_shell("cd " + shell_quote(dir_.path().string()) + " && " + c.script);
        EXPECT_EQ(run.status, 1) << c.script;
        // Compares the whole of standard error, so a second message, for example one for each of
        // the two JSON inputs, would fail the test.
        EXPECT_EQ(run.err, "brivelstone: " + c.message + "\n") << c.script;
        // Only the last case makes this FIFO. For the others remove finds nothing and returns
        // false without throwing.
        std::filesystem::remove(dir_.file("p.fifo"));
    }
}

TEST_F(CliFaults, ConfigurationTheModuleWouldIgnoreIsAUsageError) {
    const std::string good_file = good();
    struct Case {
        std::string name;
        std::string content;
        std::string reason;
    };
    // Texts with a NUL byte are built with an explicit length, since a string made from a plain
    // literal would end at the NUL. The huge text has 1048576 spaces plus 19 bytes of tags,
    // 1048595 in all, so it passes the limit. Byte offsets count from 0: "<c>" is 3 bytes and
    // "<BV_CONFIG>" 11, which puts the comment at byte 14.
    const Case cases[] = {
        {"broken.xml", "<c><BV_CONFIG><FRAME_COUNT>16</FRAME_COUNT>", "not well-formed XML"},
        {"plain.txt", "FRAME_COUNT=16\n", "it has no root element"},
        {"no-config.xml", "<c><FRAME_COUNT>16</FRAME_COUNT></c>", "has no BV_CONFIG child"},
        {"misspelt.xml", "<c><BV_CONFIG><FRAME_CONT>16</FRAME_CONT></BV_CONFIG></c>",
         "unknown key 'FRAME_CONT'"},
        {"lower.xml", "<c><BV_CONFIG><frame_count>16</frame_count></BV_CONFIG></c>",
         "unknown key 'frame_count'"},
        {"nul.xml", std::string("<c><BV_CONFIG>\0</BV_CONFIG></c>", 30), "NUL byte"},
        {"huge.xml", "<c><BV_CONFIG/>" + std::string(1 << 20, ' ') + "</c>",
         "larger than the module reads (1048576 bytes)"},
        {"binary.bin", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8), "NUL byte"},
        // Well-formed XML that the module's own grammar does not take: it
        // would ignore the whole text and fingerprint with its defaults.
        {"comment.xml", "<c><BV_CONFIG><!-- 16 --><FRAME_COUNT>16</FRAME_COUNT></BV_CONFIG></c>",
         "an XML comment at byte 14"},
        {"bom.xml", "\xEF\xBB\xBF<c><BV_CONFIG><FRAME_COUNT>16</FRAME_COUNT></BV_CONFIG></c>",
         "byte-order mark"},
        {"cdata.xml", "<c><BV_CONFIG><FRAME_COUNT><![CDATA[16]]></FRAME_COUNT></BV_CONFIG></c>",
         "a CDATA section"},
        {"quote.xml", "<c><BV_CONFIG VERSION='1.0'><FRAME_COUNT>16</FRAME_COUNT></BV_CONFIG></c>",
         "single-quoted attribute value"},
        {"doctype.xml", "<!DOCTYPE c><c><BV_CONFIG><FRAME_COUNT>16</FRAME_COUNT></BV_CONFIG></c>",
         "document type declaration"},
    };
    for (const Case& c : cases) {
        write_bytes(dir_.file(c.name), c.content);
        const CliRun run = run_cli({"fingerprint", "--config", dir_.file(c.name), good_file});
        EXPECT_EQ(run.status, 2) << c.name;
        // The good file is on the command line as well, so empty output shows that no fingerprint
        // was made with default settings instead.
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find("--config " + dir_.file(c.name) + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    }
    // /dev/zero never ends, so it has to be refused for its file type. Reading it to the end first
    // would hang.
    for (const std::string& path : {dir_.path().string(), std::string("/dev/zero")}) {
        const CliRun run = run_cli({"fingerprint", "--config", path, good_file});
        EXPECT_EQ(run.status, 2) << path;
        EXPECT_NE(run.err.find(
                      path + (path == "/dev/zero" ? " is not a regular file" : " is a directory")),
                  std::string::npos)
            << run.err;
    }
    // A result document is a configuration text: it gives back its settings.
    const CliRun set = run_cli({"fingerprint", "--set", "FRAME_COUNT=8", good_file});
    const CliRun doc =
        run_cli({"fingerprint", "--format", "xml", "--set", "FRAME_COUNT=8", good_file});
    write_bytes(dir_.file("result.xml"), doc.out);
    const CliRun again = run_cli({"fingerprint", "--config", dir_.file("result.xml"), good_file});
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, set.out);
    // Guards the comparison above: if FRAME_COUNT=8 gave the same values as the defaults, equal
    // output would not prove that the document's settings were used.
    EXPECT_NE(again.out, run_cli({"fingerprint", good_file}).out);
}

TEST_F(CliFaults, SettingsTheModuleRefusesAreOneUsageErrorBeforeAnyFile) {
    const std::string good_file = good();
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The cases cover values refused for their form, such as a negative count, combinations the
    // module itself refuses, and texts with bytes that are not accepted. In "caf\xe9" the last
    // byte starts a multi-byte UTF-8 sequence that is never completed.
    const Case cases[] = {
        {{"--set", "FRAME_COUNT=-1"}, "--set FRAME_COUNT: expected a whole number of 0 or more"},
        {{"--set", "FRAME_OFFSET=-5"}, "--set FRAME_OFFSET: expected a whole number of 0 or more"},
        {{"--set", "SAMPLE_RATE=0"}, "--set SAMPLE_RATE: expected a number above 0"},
        {{"--set", "LOG2_FRAME_SAMPLES=30"},
         "the module refused the settings: LOG2_FRAME_SAMPLES must lie between 1 and 23"},
        {{"--set", "FREQ_BAND_LIST=0 9000"},
         "the module refused the settings: FREQ_BAND_LIST edges must lie between 0 Hz and half "
         "of SAMPLE_RATE"},
        {{"--set", "FP_VERSION=1\r2"}, "--set FP_VERSION: the text holds a carriage return"},
        {{"--set", "FP_VERSION=\x1b[2J"},
         "--set FP_VERSION: the text holds the control character 0x1B"},
        {{"--work-order-id", "job\x01"},
         "--work-order-id: the text holds the control character 0x01"},
        {{"--work-order-id", "caf\xe9"}, "--work-order-id: the text is not valid UTF-8"},
        {{"--work-order-id", std::string(70000, 'j')},
         "--work-order-id: the text is 70000 bytes, the module takes at most 65536"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"fingerprint", "--format", "xml", "--output-dir",
                                      dir_.file("docs")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The inputs are good and given twice, so the single error can come only from the
        // settings, and it must come before either file is handled.
        args.insert(args.end(), {good_file, good_file});
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err.rfind("brivelstone: " + c.message, 0), 0u) << run.err;
        // The directory did not exist before the run, so even creating it empty would fail here.
        EXPECT_FALSE(std::filesystem::exists(dir_.file("docs"))) << "nothing was written";
    }
}

// Names cannot break a record, collide in JSON or drive the terminal.
TEST_F(CliFaults, OddFileNamesAreEscapedInTextLosslessInJsonAndSafeOnStandardError) {
    const Signal signal = chord_signal(16.0, 22050, 1);
    const std::string tab = write("a\tb.wav", signal);
    const std::string newline = write("line\nbreak.wav", signal);
    const std::string latin1 = write("caf\xe9.wav", signal);
    const std::string latin1_other = write("caf\xe8.wav", signal);
    const CliRun text = run_cli({"fingerprint", tab, newline, latin1});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> out = lines(text.out);
    ASSERT_EQ(out.size(), 3u) << text.out;
    // Cuts at the first real tab. Were the tab in the name written raw, the field would end after
    // "a" and the rest of the name would pass for another column.
    EXPECT_EQ(out[0].substr(0, out[0].find('\t')), dir_.file("a\\tb.wav"));
    EXPECT_EQ(out[1].substr(0, out[1].find('\t')), dir_.file("line\\nbreak.wav"));
    EXPECT_EQ(out[2].substr(0, out[2].find('\t')), latin1) << "other bytes stay as they are";

    const CliRun json = run_cli({"fingerprint", "--format", "json", latin1, latin1_other});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> objects = lines(json.out);
    ASSERT_EQ(objects.size(), 2u);
    // The two names differ only in one byte that is not valid UTF-8, which JSON text cannot carry
    // as it is. The base64 form encodes the raw bytes and so keeps them apart.
    EXPECT_NE(nlohmann::json::parse(objects[0])["path_base64"],
              nlohmann::json::parse(objects[1])["path_base64"]);

    // The name holds a terminal sequence that sets the window title and one that turns text red.
    // No such file is made, because the "cannot open" message is what prints the name.
    const std::string hostile = dir_.file("x\x1b]0;owned\x07\x1b[31m.wav");
    const CliRun err = run_cli({"fingerprint", hostile});
    EXPECT_EQ(err.status, 1);
    EXPECT_EQ(err.err, "brivelstone: " + dir_.file("x\\x1B]0;owned\\x07\\x1B[31m.wav") +
                           ": cannot open: No such file or directory\n");
}

// libsndfile keeps one process-wide last error: with many jobs each file
// must still get its own reason, in its own place.
TEST_F(CliFaults, AMixedBatchWithManyJobsGivesEveryInputItsOwnRecord) {
    write_bytes(dir_.file("j1.wav"), std::string(5000, 'x'));
    // A RIFF/WAVE start with no data chunk. The length 24 is given because the size field contains
    // NUL bytes.
    write_bytes(dir_.file("j2.wav"), std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
    write_bytes(dir_.file("j3.flac"), "fLaC" + std::string(3000, '\x17'));
    const std::string short_file = write("short.wav", chord_signal(5.0, 8000, 1));
    const std::string silent = write("silent.wav", chord_signal(0.0, 8000, 1, 2.0));
    const std::string good_file = write("good.wav", chord_signal(16.0, 8000, 1));
    struct Kind {
        std::string path;
        std::string kind;
        std::string message_start;
    };
    // Each kind of failure has its own message, so a reason taken from another job's file shows up
    // as a mismatch. An empty kind marks the input that succeeds.
    const Kind kinds[] = {
        {dir_.file("j1.wav"), "unsupported_format",
         "unsupported or unreadable audio format (Format not recognised.)"},
        {dir_.file("j2.wav"), "unsupported_format",
         "unsupported or unreadable audio format (Error in WAV file. No 'data' chunk marker.)"},
        {dir_.file("j3.flac"), "unsupported_format",
         "unsupported or unreadable audio format (Error : unknown error in flac decoder.)"},
        {dir_.file("gone.wav"), "cannot_open", "cannot open: No such file or directory"},
        {short_file, "too_short", "too short: the module needs 14.21 s"},
        {silent, "no_signal", "no signal: the file is silent"},
        {good_file, "", ""},
    };
    std::vector<std::string> args{"fingerprint", "--format", "json", "--no-timing", "--jobs", "16"};
    // 700 inputs are 100 rounds of the 7 kinds, so the 16 jobs keep meeting different failures at
    // the same time.
    constexpr size_t kInputs = 700;
    for (size_t i = 0; i < kInputs; ++i)
        args.push_back(kinds[i % std::size(kinds)].path);
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), kInputs);
    for (size_t i = 0; i < kInputs; ++i) {
        // Uses the same modulo as the loop that built the arguments: record 9, for instance, must
        // belong to kind 9 % 7 = 2, the broken FLAC file.
        const Kind& expected = kinds[i % std::size(kinds)];
        const nlohmann::json record = nlohmann::json::parse(out[i]);
        ASSERT_EQ(record["path"], expected.path) << i;
        if (expected.kind.empty()) {
            EXPECT_EQ(record["values"].size(), 30u);
            continue;
        }
        EXPECT_EQ(record["error"]["kind"], expected.kind) << i;
        // Compares only the start, since a message may go on with details after the expected text.
        EXPECT_EQ(record["error"]["message"].get<std::string>().rfind(expected.message_start, 0),
                  0u)
            << i << ": " << record["error"]["message"];
    }
}

// Each job holds a generator: settings with huge frames times many jobs
// can exceed the memory there is, which the program says before it starts.
TEST_F(CliFaults, JobsThatWouldNeedMoreMemoryThanThereIsAreWarnedAbout) {
    // A frame of 2^23 samples is 8388608 samples, the largest the module accepts, and 200 jobs
    // multiply what each one needs.
    std::vector<std::string> args{"fingerprint", "--set", "LOG2_FRAME_SAMPLES=23", "--jobs", "200"};
    for (int i = 0; i < 200; ++i)
        args.push_back(dir_.file("missing" + std::to_string(i) + ".wav"));  // no generator is made
    const CliRun run = run_cli(args);
    EXPECT_EQ(run.status, 1);
    // The amount depends on the settings and the machine, so only the fixed text around it is
    // checked. The failure output is cut to 300 characters because the missing inputs add messages
    // of their own.
    EXPECT_EQ(
        run.err.rfind("brivelstone: warning: 200 jobs with these settings may need about ", 0), 0u)
        << run.err.substr(0, 300);
    EXPECT_NE(run.err.find(" would fit\n"), std::string::npos);
}

}  // namespace
