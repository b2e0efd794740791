// SPDX-License-Identifier: Apache-2.0
// The brivelstone program end to end, on audio written here in the formats
// users have, through the real module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli_runner.h"

namespace {

using namespace brivelstone::test;

// Fingerprint values of a text output line ("path<TAB>values").
std::string values_of(const std::string& line) {
    // Only the first tab splits the line, so later tabs stay in the result; the --raw-block test
    // relies on this. A line without a tab gives an empty text.
    const size_t tab = line.find('\t');
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

size_t count_words(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    size_t n = 0;
    while (in >> word)
        ++n;
    return n;
}

// GoogleTest makes a new fixture object for each test, so each has its own dir_ and names such as
// a.wav can be used again in another test.
class Cli : public testing::Test {
protected:
    // Returns the full path because the tests pass it to the program and then look for the same
    // text at the start of output and error lines.
    std::string write(const std::string& name, int format, const Signal& signal) {
        const std::string path = dir_.file(name);
        write_audio(path, format, signal);
        return path;
    }
    TempDir dir_;
};

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// One signal takes four routes into the program: WAV, FLAC, headerless PCM and a pipe. The
// encodings are lossless at 16 bits, so the values must be equal, not just close.
TEST_F(Cli, SameSignalAsWavFlacRawPcmAndStandardInputGivesIdenticalValues) {
    const Signal signal = chord_signal(16.0, 44100, 2, 0.3);
    const std::string wav = write("a.wav", kWav16, signal);
    const std::string flac = write("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, signal);
    // This file has no header, so its rate, channel count and sample size have to be given below
    // as 44100:2:16.
    const std::string raw = write("a.raw", SF_FORMAT_RAW | SF_FORMAT_PCM_16, signal);
    const CliRun files = run_cli({"fingerprint", wav, flac});
    ASSERT_EQ(files.status, 0) << files.err;
    const std::vector<std::string> out = lines(files.out);
    ASSERT_EQ(out.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(out[0].rfind(wav + "\t", 0), 0u);
    EXPECT_EQ(count_words(values_of(out[0])), 30u);
    EXPECT_EQ(values_of(out[0]), values_of(out[1]));

    const CliRun raw_run = run_cli({"fingerprint", "--raw-pcm", "44100:2:16", raw});
    ASSERT_EQ(raw_run.status, 0) << raw_run.err;
    EXPECT_EQ(values_of(lines(raw_run.out).at(0)), values_of(out[0]));

    const CliRun piped = run_cli({"fingerprint", "-"}, flac);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Comparing the whole output also proves that there is exactly one line, with "-" standing
    // where the path would be.
    EXPECT_EQ(piped.out, "-\t" + values_of(out[0]) + "\n");
}

TEST_F(Cli, LossyFormatsEightBitAndMultichannelFilesFingerprint) {
    const Signal stereo = chord_signal(16.0, 44100, 2, 0.2, 3);
    // The Opus file gets its own 48000 Hz signal because Opus does not take 44100 Hz input.
    const std::string files[] = {
        write("a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, stereo),
        write("a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, chord_signal(16.0, 48000, 2, 0.2, 3)),
        write("a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, stereo),
        write("u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, stereo),
        write("six.wav", kWav16, chord_signal(16.0, 48000, 6, 0.2, 5)),
        write("f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo),
    };
    std::vector<std::string> args{"fingerprint", "--format", "json"};
    args.insert(args.end(), std::begin(files), std::end(files));
    const CliRun run = run_cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), std::size(files));
    for (size_t i = 0; i < out.size(); ++i) {
        const nlohmann::json object = nlohmann::json::parse(out[i]);
        EXPECT_EQ(object["path"], files[i]);
        EXPECT_EQ(object["values"].size(), 30u) << files[i];
        EXPECT_EQ(object["audio"]["sample_size"], 16) << "every file is fed as 16-bit";
    }
    // The indexes follow the order of files: 3 is u8.wav, 4 is six.wav and 1 is a.opus. The format
    // field describes the source file, so it says 8-bit even though sample_size is 16.
    EXPECT_EQ(nlohmann::json::parse(out[3])["audio"]["format"], "WAV 8-bit");
    EXPECT_EQ(nlohmann::json::parse(out[4])["audio"]["channels"], 6);
    EXPECT_EQ(nlohmann::json::parse(out[1])["audio"]["sample_rate"], 48000);
}

TEST_F(Cli, EightBitAudioIsReadAs16BitAndFingerprintsLikeItsOriginal) {
    const Signal signal = chord_signal(16.0, 22050, 1, 0.5, 7);
    const std::string u8 = write("u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, signal);
    const std::string s16 = write("s16.wav", kWav16, signal);
    const CliRun run = run_cli({"fingerprint", "--format", "json", u8, s16});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 2u);
    const auto a = nlohmann::json::parse(out[0])["values"];
    const auto b = nlohmann::json::parse(out[1])["values"];
    // Each set of values sums to about the scaling factor; 8-bit quantisation
    // moves them only slightly.
    double difference = 0;
    for (size_t i = 0; i < 30; ++i)
        difference += std::abs(a[i].get<double>() - b[i].get<double>());
    // Two sets of non-negative values that each sum to about 32768 can differ by at most about
    // 65536 in total. The limit is a tenth of that, 6553.6, or some 218 per value over 30 values.
    EXPECT_LT(difference, 0.1 * 2 * 32768) << out[0] << "\n" << out[1];
}

// The files differ in length (15.0 to 16.9 s) and in leading silence (0 to 0.95 s), so a result
// printed under the wrong path or out of turn would show up when the two outputs are compared.
TEST_F(Cli, JobsDoNotChangeTheOutputOrItsOrder) {
    std::vector<std::string> args{"fingerprint"};
    for (int i = 0; i < 20; ++i) {
        args.push_back(
            write("f" + std::to_string(i) + ".wav", kWav16,
                  chord_signal(15.0 + 0.1 * i, 22050, 1, 0.05 * i, static_cast<uint32_t>(i + 1))));
    }
    std::vector<std::string> one = args;
    // The option goes in after "fingerprint" and before the files. It is inserted into a copy, so
    // args keeps file i at index i + 1 for the order check below.
    one.insert(one.begin() + 1, {"--jobs", "1"});
    std::vector<std::string> eight = args;
    eight.insert(eight.begin() + 1, {"--jobs", "8"});
    const CliRun a = run_cli(one);
    const CliRun b = run_cli(eight);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    const std::vector<std::string> out = lines(a.out);
    ASSERT_EQ(out.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(out[i].rfind(args[i + 1] + "\t", 0), 0u);
    EXPECT_EQ(a.err, "") << "no progress bar when standard error is not a terminal";
}

// Good files stand before and after the three bad ones, which shows that a failure neither stops
// the batch nor loses earlier results. The exit status is 1 even though two files succeed.
TEST_F(Cli, FailedFilesGiveOneLineEachAndTheBatchGoesOn) {
    const std::string good = write("good.wav", kWav16, chord_signal(16.0, 22050, 1));
    const std::string short_file = write("short.wav", kWav16, chord_signal(5.0, 22050, 1, 1.0));
    const std::string corrupt = dir_.file("corrupt.flac");
    // The file opens with the FLAC signature, but the bytes after it are no valid stream, so the
    // failure comes from its content and not from a missing file.
    write_bytes(corrupt, "fLaC" + std::string(3000, '\x17'));
    const std::string good2 = write("good2.wav", kWav16, chord_signal(16.0, 22050, 2, 0.0, 9));
    const CliRun run =
        run_cli({"fingerprint", good, short_file, corrupt, dir_.file("missing.wav"), good2});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 2u) << run.out;
    EXPECT_EQ(out[0].rfind(good + "\t", 0), 0u);
    EXPECT_EQ(out[1].rfind(good2 + "\t", 0), 0u);
    // The error lines are expected in the order of the arguments: short, corrupt, missing.
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 3u) << run.err;
    // One second of silence, then 5 s.
    EXPECT_EQ(err[0].rfind("brivelstone: " + short_file +
                               ": too short: the module needs 14.21 s of audio after the leading "
                               "silence, the file has 5.0",
                           0),
              0u)
        << err[0];
    EXPECT_NE(err[0].find(" s (after 1.00 s of silence)"), std::string::npos) << err[0];
    EXPECT_EQ(err[1].rfind("brivelstone: " + corrupt + ": ", 0), 0u) << err[1];
    EXPECT_EQ(err[2], "brivelstone: " + dir_.file("missing.wav") +
                          ": cannot open: No such file or directory");

    // --quiet drops the error line but changes neither the exit status nor the result line of the
    // good file.
    const CliRun quiet = run_cli({"fingerprint", "--quiet", short_file, good});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(lines(quiet.out).size(), 1u);
}

TEST_F(Cli, CorruptDataInsideAFileIsADecodingFailureAtAPosition) {
    const std::string flac =
        write("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, chord_signal(30.0, 44100, 2));
    std::string bytes = read_file(flac);
    // Scramble a stretch a third of the way in: the header and the start stay good.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 100000; ++i) {
        // Each byte is sure to change: b * 7 + 13 equals b modulo 256 only if 6b + 13 is a
        // multiple of 256, and 6b + 13 is odd. For example, 0 becomes 13. The loop has no bounds
        // check, so the file must hold at least about 150000 bytes; keep this in mind before
        // shortening the signal.
        bytes[i] = static_cast<char>(bytes[i] * 7 + 13);
    }
    write_bytes(flac, bytes);
    const CliRun run = run_cli({"fingerprint", flac});
    EXPECT_EQ(run.status, 1);
    // The position in the message sets this failure apart from a file that cannot be opened at
    // all; its value is left open, as it depends on where the decoder gives up.
    EXPECT_EQ(run.err.rfind("brivelstone: " + flac + ": decoding failed at ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" s (frame "), std::string::npos) << run.err;
}

TEST_F(Cli, ProgressBarOnlyOnATerminalWithSeveralFiles) {
    ASSERT_EQ(std::system("command -v script >/dev/null 2>&1"), 0)
        << "no script(1) to give the program a terminal (Debian's bsdutils has it)";
    const std::string a = write("a.wav", kWav16, chord_signal(16.0, 22050, 1));
    const std::string b = write("b.wav", kWav16, chord_signal(16.0, 22050, 1, 0.0, 2));
    // run_cli sends standard error to a file, so it cannot show the bar; script(1) runs the
    // command on a pseudo-terminal instead. The command line is quoted a second time because
    // script passes it to a shell, so args must arrive already quoted. The -e option makes script
    // return the program's own exit status.
    auto on_terminal = [&](const std::string& args) {
        const std::string log = dir_.file("terminal.log");
        const std::string inner = shell_quote(BRIVELSTONE_CLI) + " fingerprint " + args;
        const std::string command =
            "script -qec " + shell_quote(inner) + " /dev/null >" + shell_quote(log) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return read_file(log);
    };
    const std::string several = on_terminal(shell_quote(a) + " " + shell_quote(b));
    // Checks the finished state of the bar, with both files counted; the elapsed time is matched
    // only as far as "0:0", so any run under ten seconds fits.
    EXPECT_NE(several.find("] 2/2 files  0:0"), std::string::npos) << several;
    const std::string one = on_terminal(shell_quote(a));
    EXPECT_EQ(one.find(" files "), std::string::npos) << one;
    const std::string quiet = on_terminal("--quiet " + shell_quote(a) + " " + shell_quote(b));
    EXPECT_EQ(quiet.find(" files "), std::string::npos) << quiet;
}

TEST_F(Cli, RefusedSettingsAndUsageErrors) {
    const std::string good = write("good.wav", kWav16, chord_signal(16.0, 22050, 1));
    // The key is misspelt on purpose. The message must name it and list the known keys, and
    // nothing may reach standard output.
    const CliRun unknown = run_cli({"fingerprint", "--set", "FRAME_CONT=3", good});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown key 'FRAME_CONT'; known keys: INPUT_FORMAT"),
              std::string::npos)
        << unknown.err;
    EXPECT_EQ(unknown.out, "");

    // Refused once, before any file is read, in the module's words.
    const CliRun refused = run_cli({"fingerprint", "--set", "FRAME_SAMPLE_OFFSET=0", good, good});
    // Status 2 stands for a refused request, as opposed to the 1 that failed files give. The file
    // is named twice, so an exact match on one message shows that it is not repeated per file.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err,
              "brivelstone: the module refused the settings: FRAME_SAMPLE_OFFSET must lie between "
              "1 and the frame length\n");

    // Several documents need a folder, whether named or found in a directory.
    const CliRun two = run_cli({"fingerprint", "--format", "xml", good, good});
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("--format xml with several files needs --output-dir DIR"),
              std::string::npos)
        << two.err;
    // With this second file the directory holds two recordings, so naming only the directory must
    // be refused as well.
    write("second.wav", kWav16, chord_signal(16.0, 22050, 1));
    EXPECT_EQ(run_cli({"fingerprint", "--format", "xml", dir_.path().string()}).status, 2);

    // An accepted setting, for contrast: 4 frames in place of the default 12 still give 30 values.
    const CliRun fewer = run_cli({"fingerprint", "--set", "FRAME_COUNT=4", good});
    ASSERT_EQ(fewer.status, 0) << fewer.err;
    EXPECT_EQ(count_words(values_of(fewer.out)), 30u);
}

TEST_F(Cli, JsonHoldsTheSameValuesAsText) {
    const std::string a = write("a.wav", kWav16, chord_signal(16.0, 44100, 2, 0.4));
    const CliRun text = run_cli({"fingerprint", a});
    // The "&" would need escaping in XML; the check below expects it back unchanged in JSON.
    const CliRun json = run_cli({"fingerprint", "--format", "json", "--work-order-id", "w&1", a});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json object = nlohmann::json::parse(json.out);
    std::string values;
    for (const auto& value : object["values"]) {
        // Rebuilds the text form, integers with single spaces between them, so that the two
        // outputs can be compared as strings.
        values += (values.empty() ? "" : " ") + std::to_string(value.get<int>());
    }
    EXPECT_EQ(values, values_of(lines(text.out).at(0)));
    EXPECT_EQ(object["algorithm"], "Brivelstone");
    EXPECT_EQ(object["version"], "1.1");
    // This is the same 14.21 s that the "too short" message asks for.
    EXPECT_EQ(object["duration_ms"], 14210);
    // The signal opens with 0.4 s of silence; the bound of 390 ms leaves 10 ms of slack below
    // that.
    EXPECT_GE(object["offset_ms"].get<int>(), 390);
    EXPECT_EQ(object["work_order_id"], "w&1");
    EXPECT_EQ(object["audio"]["sample_rate"], 44100);
    EXPECT_EQ(object["config"]["FRAME_COUNT"], 12);
}

TEST_F(Cli, RawBlockAndXmlDocuments) {
    const std::string a = write("a.wav", kWav16, chord_signal(16.0, 22050, 1));
    const std::string b = write("b.wav", kWav16, chord_signal(16.0, 22050, 1, 0.0, 4));
    const CliRun raw = run_cli({"fingerprint", "--raw-block", a});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::string fields = values_of(raw.out);
    EXPECT_EQ(fields.substr(0, 3), "12\t") << "frame count, then the Base64";
    // 8 + 12 + 8 x 15 bands x 12 frames = 1460 bytes: 1948 Base64 characters.
    EXPECT_EQ(fields.size(), 3u + 1948u + 1u);

    const CliRun single = run_cli({"fingerprint", "--format", "xml", a});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.out.rfind("<FINGERPRINT ALG=\"Brivelstone\" VERSION=\"1.1\">", 0), 0u);
    const std::string out_dir = dir_.file("docs");
    const CliRun many = run_cli({"fingerprint", "--format", "xml", "--output-dir", out_dir, a, b});
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.out, "");
    // Each document is named after its input with .xml added to the full file name, so a.wav gives
    // a.wav.xml.
    const std::string first = read_file(out_dir + "/a.wav.xml");
    const std::string second = read_file(out_dir + "/b.wav.xml");
    // The timing figures may differ from run to run; the rest must not.
    auto without_times = [](std::string text) {
        // Erases from the opening tag up to the closing tag, which stays. Both documents are cut
        // the same way, so they remain comparable; a tag that is not found leaves the text as it
        // is.
        for (const char* tag : {"COMP_TIME", "TOTAL_TIME"}) {
            const size_t start = text.find(std::string("<") + tag);
            const size_t end = text.find(std::string("</") + tag + ">");
            if (start != std::string::npos && end != std::string::npos)
                text.erase(start, end - start);
        }
        return text;
    };
    EXPECT_EQ(without_times(first), without_times(single.out));
    EXPECT_NE(second.find("<FINGERPRINT"), std::string::npos);
    // The two recordings differ in content, so equal documents would mean that one result had been
    // written under both names.
    EXPECT_NE(without_times(second), without_times(first));
}

// The comparison covers the whole file, header included, so a change to the program that alters
// its output also needs the stored recording to be written again.
TEST(Sample, TheSampleRecordingIsWhatItsProgramWrites) {
    TempDir dir;
    const std::string path = dir.file("sample.wav");
    const std::string command = shell_quote(SYNTHESISE_SAMPLE) + " " + shell_quote(path);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(path), read_file(SAMPLE_RECORDING));
}

TEST(Sample, InfoDescribesTheModule) {
    const CliRun run = run_cli({"info"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("description: Brivelstone C"), std::string::npos);
    EXPECT_NE(run.out.find("version:     1.1"), std::string::npos);
}

}  // namespace
