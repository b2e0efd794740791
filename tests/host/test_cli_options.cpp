// SPDX-License-Identifier: Apache-2.0
// The command line: defaults, the settings it builds, and every usage error
// (exit status 2) with its message.
#include <gtest/gtest.h>

#include <initializer_list>

#include "brivelstone/kit/cut_seconds.h"
#include "cli_options.h"
#include "input_list.h"

namespace {

using namespace brivelstone::cli;
using namespace brivelstone::kit;

// Puts a program name in front, since argument 0 is not read as a word of the command line, and
// passes the real count because no null pointer follows the last word. Only the pointers are
// copied, so the strings in words must outlive the call.
ParseResult parse(std::initializer_list<const char*> words, Options& options) {
    std::vector<const char*> argv{"brivelstone"};
    argv.insert(argv.end(), words.begin(), words.end());
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(CliOptions, FingerprintDefaults) {
    Options options;
    const ParseResult result = parse({"fingerprint", "a.wav", "b.flac"}, options);
    // No exit status means the program goes on to work. The fields below mean something only then,
    // so the test stops here otherwise and shows the output.
    ASSERT_FALSE(result.exit_status.has_value()) << result.output;
    EXPECT_EQ(options.command, Options::Command::Fingerprint);
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.wav", "b.flac"}));
    EXPECT_EQ(options.format, OutputFormat::Text);
    EXPECT_EQ(options.block_frames, 4096u);
    // A user cannot ask for 0, as --jobs 0 is a usage error below, so 0 can mark that no number
    // was given.
    EXPECT_EQ(options.jobs, 0u);
    EXPECT_FALSE(options.raw_block);
    EXPECT_FALSE(options.raw_pcm.has_value());
    EXPECT_EQ(configuration_text(options), "");
}

TEST(CliOptions, EveryOptionReachesTheOptions) {
    Options options;
    // Mixes short and long spellings (-f, -s, --set) and puts the inputs last. The lone - must
    // come through as an input and not be taken for an option.
    const ParseResult result = parse({"fingerprint",
                                      "--module",
                                      "/m.so",
                                      "-f",
                                      "json",
                                      "--set",
                                      "FRAME_COUNT=6",
                                      "-s",
                                      "FP_VERSION=a&b",
                                      "--raw-block",
                                      "--raw-pcm",
                                      "22050:1:8",
                                      "--block-frames",
                                      "512",
                                      "--jobs",
                                      "3",
                                      "--quiet",
                                      "--work-order-id",
                                      "w1",
                                      "x.raw",
                                      "-"},
                                     options);
    ASSERT_FALSE(result.exit_status.has_value()) << result.output;
    EXPECT_EQ(options.module_path, "/m.so");
    EXPECT_EQ(options.format, OutputFormat::Json);
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"x.raw", "-"}));
    EXPECT_TRUE(options.raw_block);
    // Must hold before the optional is dereferenced below. 22050:1:8 is cut at its colons: the
    // first part is the sample rate, the last the bits per sample.
    ASSERT_TRUE(options.raw_pcm.has_value());
    EXPECT_EQ(options.raw_pcm->sample_rate, 22050u);
    EXPECT_EQ(options.raw_pcm->bits_per_sample, 8u);
    EXPECT_EQ(options.block_frames, 512u);
    EXPECT_EQ(options.jobs, 3u);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.work_order_id, "w1");
    // The --set keys keep the order in which they were given, and the & is escaped. No --set names
    // OUTPUT_FORMAT here: --raw-block adds it, after the user's own keys.
    EXPECT_EQ(configuration_text(options),
              "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>6</FRAME_COUNT><FP_VERSION>a&amp;b</FP_VERSION>"
              "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT></BV_CONFIG></BRIVELSTONE>");
}

// Status 0 and no status are different answers: 0 means stop now and print the output, none means
// carry on with the command.
TEST(CliOptions, InfoHelpAndVersionStopWithStatusZero) {
    Options options;
    EXPECT_FALSE(parse({"info", "--module", "/m.so"}, options).exit_status.has_value());
    EXPECT_EQ(options.command, Options::Command::Info);
    EXPECT_EQ(options.module_path, "/m.so");
    for (auto words : {std::initializer_list<const char*>{"--help"},
                       std::initializer_list<const char*>{"fingerprint", "--help"},
                       std::initializer_list<const char*>{"info", "--help"},
                       std::initializer_list<const char*>{"--version"}}) {
        // A new Options for each command line, so that nothing set by one can hide a failure in
        // the next.
        Options fresh;
        const ParseResult result = parse(words, fresh);
        ASSERT_TRUE(result.exit_status.has_value());
        EXPECT_EQ(*result.exit_status, 0);
        EXPECT_FALSE(result.output.empty());
    }
    // The help for a command must list that command's own options, which a merely non-empty output
    // would not show.
    Options fresh;
    EXPECT_NE(parse({"fingerprint", "--help"}, fresh).output.find("--block-frames"),
              std::string::npos);
}

TEST(CliOptions, UsageErrorsExitWithTwoAndSayWhy) {
    // One byte more than the 65536 the module takes. The table below keeps only the c_str()
    // pointer, so this string has to outlive it.
    static const std::string kLongId(65537, 'w');
    struct Case {
        // The list does not own its words. Their array lives as long as the table entry it is
        // written in, and a copied Case would still point to that array, so the loop takes entries
        // by reference.
        std::initializer_list<const char*> words;
        const char* message_part;
    };
    // Each entry breaks one rule. Several are valid words in a wrong combination: --output-dir
    // without xml, --config with --set or --raw-block, -0 without --files-from, or standard input
    // claimed twice, be it by two inputs or by an input and the list.
    const Case cases[] = {
        {{}, ""},
        {{"transmogrify"}, ""},
        {{"fingerprint"}, "no input"},
        {{"fingerprint", "--set", "NOPE=1", "a.wav"}, "unknown key 'NOPE'; known keys:"},
        {{"fingerprint", "--set", "FRAME_COUNT=x", "a.wav"}, "expected a whole number"},
        {{"fingerprint", "--format", "yaml", "a.wav"}, "yaml"},
        {{"fingerprint", "--output-dir", "d", "a.wav"}, "--output-dir is for --format xml"},
        {{"fingerprint", "--config", "c.xml", "--set", "FRAME_COUNT=3", "a.wav"},
         "cannot be combined"},
        {{"fingerprint", "--config", "c.xml", "--raw-block", "a.wav"}, "cannot be combined"},
        {{"fingerprint", "--raw-pcm", "44100:2", "a.raw"}, "--raw-pcm"},
        {{"fingerprint", "--block-frames", "0", "a.wav"}, "block-frames"},
        {{"fingerprint", "--jobs", "0", "a.wav"}, "jobs"},
        {{"fingerprint", "-", "-"}, "standard input"},
        {{"fingerprint", "--files-from", "-", "-"}, "standard input"},
        {{"fingerprint", "-0", "a.wav"}, "-0 is for the --files-from list"},
        {{"fingerprint", "--work-order-id", "a\rb", "a.wav"}, "carriage return"},
        {{"fingerprint", "--work-order-id", "a\x02", "a.wav"}, "control character 0x02"},
        {{"fingerprint", "--work-order-id", "\xff\xfe", "a.wav"}, "not valid UTF-8"},
        {{"fingerprint", "--work-order-id", kLongId.c_str(), "a.wav"},
         "the text is 65537 bytes, the module takes at most 65536"},
        {{"fingerprint", "--max-seconds", "-1", "a.wav"}, "max-seconds"},
    };
    for (const Case& c : cases) {
        Options options;
        const ParseResult result = parse(c.words, options);
        ASSERT_TRUE(result.exit_status.has_value()) << c.message_part;
        // A usage error has its own status, 2, so a script can tell it from the 0 of --help.
        EXPECT_EQ(*result.exit_status, 2) << c.message_part;
        EXPECT_NE(result.output.find(c.message_part), std::string::npos) << result.output;
    }
}

// A missing path, a directory and an endless device. Reading /dev/zero to its end would never
// finish, so the refusal has to come from the kind of file and not from its contents.
TEST(CliOptions, ConfigFilesThatAreNotRegularFilesAreRefusedUnread) {
    for (const char* path : {"/nonexistent/config.xml", "/", "/dev/zero"}) {
        Options options;
        // Set directly, so that the refusal tested is the one made when the configuration text is
        // built.
        options.config_file = path;
        EXPECT_THROW(configuration_text(options), ConfigError) << path;
    }
}

// The dynamic loader looks up a name without a slash in its library search path, not in the
// current directory. Putting ./ in front makes it a path; a name that already holds a slash is
// left as it is.
TEST(CliOptions, AModuleNameWithoutASlashIsThatFileHere) {
    for (const auto& [given, loaded] :
         {std::pair{"libfake.so", "./libfake.so"}, std::pair{"lib/libfake.so", "lib/libfake.so"},
          std::pair{"/opt/m.so", "/opt/m.so"}}) {
        Options options;
        parse({"info", "--module", given}, options);
        EXPECT_EQ(options.module_path, loaded);
    }
}

// --start and --duration: plain decimal seconds, finite, in range; what a
// general number reader would also take ("nan", "0x10" as 16) is refused.
TEST(CutSeconds, OnlyPlainDecimalSecondsInRangeAreRead) {
    struct Case {
        const char* text;
        // Moves only the lower bound: "0" is read when this is true, and refused with "more than
        // 0" when it is false.
        bool zero_allowed;
        double seconds;       // when read
        const char* refusal;  // part of the reason when refused; null when read
    };
    // The upper bound is 10000000 inclusive: 0010000000 is read as 1e7 despite its leading zeros,
    // and 10000000.5 is refused. The 50-digit number must fail for its size, not its form. A
    // reader such as strtod would also take a sign, an exponent or leading white space, so those
    // have entries too.
    const Case cases[] = {
        {"0", true, 0, nullptr},
        {"12", true, 12, nullptr},
        {"9.5", false, 9.5, nullptr},
        {".25", false, 0.25, nullptr},
        {"7.", false, 7, nullptr},
        {"0010000000", false, 1e7, nullptr},
        {"0", false, 0, "more than 0"},
        {"0.000", false, 0, "more than 0"},
        {"10000000.5", true, 0, "at most 10000000"},
        {"99999999999999999999999999999999999999999999999999", true, 0, "at most"},
        {"nan", true, 0, "plain decimal"},
        {"inf", true, 0, "plain decimal"},
        {"0x10", true, 0, "plain decimal"},
        {"1e3", true, 0, "plain decimal"},
        {"-1", true, 0, "plain decimal"},
        {"+1", true, 0, "plain decimal"},
        {"", true, 0, "plain decimal"},
        {".", true, 0, "plain decimal"},
        {"1.2.3", true, 0, "plain decimal"},
        {" 1", true, 0, "plain decimal"},
        {"1 ", true, 0, "plain decimal"},
        {"1,5", true, 0, "plain decimal"},
    };
    for (const Case& c : cases) {
        if (c.refusal == nullptr) {
            EXPECT_DOUBLE_EQ(parse_cut_seconds(c.text, c.zero_allowed), c.seconds) << c.text;
            continue;
        }
        // Only std::invalid_argument counts as a refusal; another exception type leaves the test
        // body and fails it.
        try {
            parse_cut_seconds(c.text, c.zero_allowed);
            ADD_FAILURE() << "read '" << c.text << "'";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos)
                << c.text << ": " << error.what();
        }
    }
}

// Standard input can be read through only once, so the inputs and the --files-from list share a
// single claim to it.
TEST(InputList, StandardInputIsNamedOnceAtMost) {
    struct Case {
        std::vector<std::string> inputs;
        std::string files_from;
        bool conflict;
    };
    // Only the exact word - counts: ./- names a file, so it may stand beside -. One - among the
    // inputs plus a list read from - already makes two.
    const Case cases[] = {
        {{"-"}, "", false},      {{"a.wav", "-"}, "list.txt", false},
        {{"a.wav"}, "-", false}, {{"./-", "-"}, "", false},
        {{"-", "-"}, "", true},  {{"-", "a.wav", "-"}, "list.txt", true},
        {{"-"}, "-", true},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> conflict = standard_input_conflict(c.inputs, c.files_from);
        EXPECT_EQ(conflict.has_value(), c.conflict) << c.inputs.size() << " " << c.files_from;
        // The text is there only when there is a conflict, so it is looked at only then.
        if (conflict) {
            EXPECT_NE(conflict->find("only once"), std::string::npos) << *conflict;
        }
    }
}

}  // namespace
