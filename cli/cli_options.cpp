// SPDX-License-Identifier: Apache-2.0
#include "cli_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

#include "brivelstone/kit/text_escape.h"
#include "brivelstone/module_interface.h"
#include "command_table.h"
#include "input_list.h"
#include "nearest_word.h"

#ifndef BRIVELSTONE_VERSION
// Used only when the build defines no version: `--version` then prints "brivelstone unknown".
#define BRIVELSTONE_VERSION "unknown"
#endif

namespace brivelstone::cli {
namespace {

// Largest block --block-frames accepts: 1 << 20 is 1,048,576 frames, which for 16-bit stereo (4
// bytes a frame) makes a block of 4 MiB.
constexpr uint32_t kMaxBlockFrames = uint32_t{1} << 20;
// Shared by the three --module registrations (program, fingerprint, info). All of them write
// options.module_path, so the option may stand before or after the command.
constexpr const char* kModuleHelp =
    "The module to load (default: the one installed with the program); a NAME without a "
    "slash is that file in the current folder";

// Reads at most the module's limit and one byte more: a longer text is
// refused, and /dev/zero cannot exhaust memory.
std::string read_config_file(const std::string& path) {
    // O_NOCTTY keeps a terminal device named by mistake from becoming the controlling terminal
    // before the check below turns it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw kit::ConfigError("cannot read " + kit::escape_for_terminal(path) + ": " +
                               std::strerror(errno));
    // Zeroed so that a failed fstat leaves st_mode at 0: S_ISDIR is then false and the message
    // falls back to "is not a regular file".
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the very one read
    // below even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool directory = S_ISDIR(info.st_mode);
        ::close(fd);
        throw kit::ConfigError(kit::escape_for_terminal(path) +
                               (directory ? " is a directory" : " is not a regular file"));
    }
    // The extra byte tells a file of exactly the limit (got equals the limit) from a longer one
    // (got is limit + 1). Nothing is refused here: the overlong text is returned, and
    // configuration_text passes it to check_config_text.
    std::string text(size_t{BRV_MAX_CONFIG_TEXT_BYTES} + 1, '\0');
    size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the end of the file or a
    // full buffer.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, since close may overwrite errno before the message is built.
            const int error = errno;
            ::close(fd);
            throw kit::ConfigError("cannot read " + kit::escape_for_terminal(path) + ": " +
                                   std::strerror(error));
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Drops the zero bytes that filled the unused part of the buffer; an empty file gives an empty
    // string.
    text.resize(got);
    return text;
}

// A library name without a slash would be searched for on the library
// path; the user means the file of that name here.
std::string module_file(const std::string& path) {
    // An empty path must stay empty: main takes that as "no --module given" and looks for the
    // default module. "lib/m.so" also stays as it is, while "m.so" becomes "./m.so".
    if (path.empty() || path.find('/') != std::string::npos)
        return path;
    return "./" + path;
}

// A raw string literal: the \t, \n and \xHH in it reach the user as typed, and its line breaks and
// indentation are part of the text.
const char* const kFingerprintFooter = R"(Output formats:
  text  one line per file: the path, a tab, the values separated by blanks
        (with --raw-block: path, tab, frame count, tab, Base64 of the block);
        in the path, backslash, tab, newline and other control characters
        are written \\, \t, \n, \r or \xHH
  json  JSON Lines: one object per file with path, algorithm, version, values
        (or raw_block), offset_ms, duration_ms (audio analysed),
        file_duration_ms, timing (left out with --no-timing), audio
        parameters and the echoed configuration; a failed file gives
        {"path", "error": {"kind", "message"}} in its place
  xml   the module's result document exactly as received; with several files
        --output-dir DIR is required and each document goes to DIR/NAME.xml
Directories are read recursively, files in byte order of their names.
Results appear in the order of the inputs whatever --jobs says.
Every file is fed as 16-bit PCM in its own channel count and rate, in blocks of
--block-frames sample frames (the block size can move the detected start of
the signal by a few samples, so it is fixed). Decoding stops as soon as the
module has heard enough; the end of a file is a normal end.
Exit status: 0 every file fingerprinted, 1 some failed (one line each on
standard error), 2 usage error.)";

// The first word that is not an option (nor --module's value): the command.
std::optional<std::string> command_word(int argc, const char* const* argv) {
    // Works on the bare words before CLI11 parses them. For "--module m.so info" it skips "m.so"
    // and returns "info"; "--module=m.so" is a single word and falls under the dash test. --module
    // is the only option before the command that takes a value: another one would need the same
    // skip here, or its value would be taken for the command.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--module") {
            ++i;
            continue;
        }
        if (!word.empty() && word.front() == '-')
            continue;
        return std::string(word);
    }
    return std::nullopt;
}

// True when a word starts with '-': an option the parser answers (--help,
// --version) or refuses.
bool has_option_word(int argc, const char* const* argv) {
    // An empty word is harmless here: its first character is the terminating zero, not a dash.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return true;
    }
    return false;
}

// Options of fingerprint kept as written until the line is parsed.
struct FingerprintWords {
    // Also the default shown in the help, because capture_default_str reads it when the option is
    // registered.
    std::string format = "text";
    std::vector<std::string> assignments;  // --set
    std::string raw_pcm;
};

// A set exit_status tells main to print the output on standard error and leave with that status.
// The message comes without program name or final newline; both are added here.
ParseResult usage_error(const std::string& message) {
    ParseResult result;
    result.exit_status = kExitUsage;
    result.output = "brivelstone: " + message + "\nRun with --help for more information.\n";
    return result;
}

// CLI11 keeps references to these fields and fills them in during app.parse, so options and words
// must both outlive that call.
void add_fingerprint_command(CLI::App& app, Options& options, FingerprintWords& words) {
    CLI::App* fingerprint = app.add_subcommand("fingerprint", command_summary("fingerprint"));
    fingerprint->footer(kFingerprintFooter);
    // Not marked as required, because --files-from alone is enough; finish_fingerprint_options
    // checks that at least one of the two is there.
    fingerprint->add_option("FILE", options.inputs,
                            "Audio files or directories; - reads standard input");
    fingerprint
        ->add_option("--files-from", options.files_from,
                     "Also read the paths in FILE, one a line (- reads standard input)")
        ->type_name("FILE");
    fingerprint->add_flag("--all-files", options.all_files,
                          "Folders give every file, not only those with an audio extension "
                          "(with --raw-pcm they always do)");
    fingerprint->add_flag("-0,--null", options.nul_separated,
                          "The --files-from list is separated by NUL bytes (find -print0)");
    fingerprint->add_option("--module", options.module_path, kModuleHelp)->type_name("PATH");
    fingerprint->add_option("-f,--format", words.format, "Output format: text, json or xml")
        ->check(CLI::IsMember({"text", "json", "xml"}))
        ->capture_default_str();
    fingerprint
        ->add_option("-o,--output-dir", options.output_dir,
                     "With --format xml: write one document per input into DIR")
        ->type_name("DIR");
    // Each --set takes a single word, so in "-s FRAME_COUNT=16 a.wav" the file remains an input
    // instead of becoming a second assignment. take_all keeps the values of repeated options.
    fingerprint
        ->add_option("-s,--set", words.assignments,
                     "Set a BV_CONFIG key for the module (repeatable), e.g. FRAME_COUNT=16")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->take_all();
    fingerprint
        ->add_option("-c,--config", options.config_file,
                     "Pass this configuration text file to the module as it is")
        ->type_name("FILE");
    fingerprint->add_flag("--raw-block", options.raw_block,
                          "Ask for the Raw block (per-frame band values, Base64) instead of the "
                          "Traditional fingerprint");
    fingerprint
        ->add_option("--raw-pcm", words.raw_pcm,
                     "Inputs are headerless little-endian PCM, fed exactly as declared")
        ->type_name("RATE:CHANNELS:BITS");
    fingerprint
        ->add_option("-b,--block-frames", options.block_frames,
                     "Sample frames per block fed to the module")
        ->check(CLI::Range(uint32_t{1}, kMaxBlockFrames))
        ->capture_default_str();
    fingerprint
        ->add_option("-j,--jobs", options.jobs,
                     "Files fingerprinted at the same time (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    fingerprint
        ->add_option("--max-seconds", options.max_silence_seconds,
                     "Give an input up as holding no signal after this many seconds of "
                     "leading silence (0: never)")
        ->type_name("S")
        ->check(CLI::Range(uint32_t{0}, std::numeric_limits<uint32_t>::max()))
        ->capture_default_str();
    fingerprint->add_flag("--no-timing", options.no_timing,
                          "Leave the timing group out of the JSON output, so runs diff clean");
    fingerprint->add_flag("-q,--quiet", options.quiet,
                          "No progress bar, no per-file error lines and no decoder messages "
                          "(the exit status still tells)");
    fingerprint
        ->add_option("--work-order-id", options.work_order_id,
                     "Attach a work order with this identifier (shown in the result)")
        ->type_name("ID");
}

// A word where the command goes that names none: which was meant, rather
// than CLI11's "A subcommand is required"; with no word at all, the
// commands there are. Nothing when a command is named (or an option such
// as --help is given).
std::optional<ParseResult> command_word_problem(int argc, const char* const* argv,
                                                const CLI::App& app) {
    ParseResult result;
    // A word where the command goes that names none: say which was meant
    // rather than CLI11's "A subcommand is required".
    std::vector<std::string> commands;
    // The empty filter returns every registered command; the overload without an argument gives
    // only those already parsed, which is none at this point. This is why the commands must be
    // added before this function is called.
    for (const CLI::App* command : app.get_subcommands({}))
        commands.push_back(command->get_name());
    const std::optional<std::string> word = command_word(argc, argv);
    // "fingerprnt a.wav" ends here, with the word compared against the registered names.
    if (word && std::find(commands.begin(), commands.end(), *word) == commands.end()) {
        result.exit_status = kExitUsage;
        result.output = "brivelstone: " + unknown_word_message(*word, "a command", commands) +
                        "\nRun with --help for more information.\n";
        return result;
    }
    // A line with options but no command, such as "--help" alone, is left to the parser.
    if (!word && argc > 0 && !has_option_word(argc, argv)) {
        std::string message = "brivelstone: a command is needed:";
        for (size_t i = 0; i < commands.size(); ++i)
            message += (i == 0 ? " " : ", ") + commands[i];
        result.exit_status = kExitUsage;
        result.output = message + "\nRun with --help for more information.\n";
        return result;
    }
    return std::nullopt;
}

// fingerprint's options as the module and the program take them, with the
// checks across options; nothing when they hold.
std::optional<ParseResult> finish_fingerprint_options(Options& options,
                                                      const FingerprintWords& words) {
    options.command = Options::Command::Fingerprint;
    // IsMember has already refused other words, so whatever is neither json nor xml is text.
    options.format = words.format == "json"  ? OutputFormat::Json
                     : words.format == "xml" ? OutputFormat::Xml
                                             : OutputFormat::Text;
    try {
        // Must come before the --config check below, which relies on settings.empty() to see
        // whether any --set was given.
        for (const std::string& assignment : words.assignments)
            options.settings.set(assignment);
    } catch (const kit::ConfigError& error) {
        return usage_error(error.what());
    }
    // --raw-block counts as a setting here because configuration_text returns a configuration file
    // unchanged and never gets to the line that adds the Raw format.
    if (!options.config_file.empty() && (!options.settings.empty() || options.raw_block)) {
        return usage_error(
            "--config passes a whole configuration text; it cannot be combined with "
            "--set or --raw-block (put those settings in the file)");
    }
    if (!words.raw_pcm.empty()) {
        try {
            options.raw_pcm = kit::parse_raw_pcm_format(words.raw_pcm);
        } catch (const std::invalid_argument& error) {
            return usage_error(std::string("--raw-pcm: ") + error.what());
        }
    }
    // The opposite case, several xml documents without a folder, can't be judged here: directories
    // and lists are not expanded yet, so the number of files is unknown.
    if (!options.output_dir.empty() && options.format != OutputFormat::Xml) {
        return usage_error(
            "--output-dir is for --format xml (text and json go to standard output)");
    }
    if (options.inputs.empty() && options.files_from.empty())
        return usage_error("no input: give files, directories or --files-from FILE");
    // Refused rather than ignored, since without a list the flag would have no effect.
    if (options.nul_separated && options.files_from.empty())
        return usage_error("-0 is for the --files-from list");
    // "-" may stand among the inputs and as the --files-from list, but standard input can be
    // consumed only once, so both are looked at together.
    if (const std::optional<std::string> conflict =
            standard_input_conflict(options.inputs, options.files_from))
        return usage_error(*conflict);
    if (const std::optional<std::string> reason = kit::xml_unsafe_reason(options.work_order_id))
        return usage_error("--work-order-id: the text " + *reason);
    // Counts bytes, not characters: an accented letter in UTF-8 takes two. A text of exactly the
    // limit passes.
    if (options.work_order_id.size() > BRV_MAX_WORK_ORDER_TEXT_BYTES) {
        return usage_error(
            "--work-order-id: the text is " + std::to_string(options.work_order_id.size()) +
            " bytes, the module takes at most " + std::to_string(BRV_MAX_WORK_ORDER_TEXT_BYTES));
    }
    return std::nullopt;
}

}  // namespace

// Registers the commands, looks at the command word, parses, then checks the options against each
// other. A result without exit_status means the program may go on; with one, options may be only
// partly filled and must not be used.
ParseResult parse_command_line(int argc, const char* const* argv, Options& options) {
    CLI::App app{"brivelstone: audio fingerprints from the command line", "brivelstone"};
    app.set_version_flag("--version", std::string("brivelstone ") + BRIVELSTONE_VERSION);
    app.require_subcommand(1);
    app.add_option("--module", options.module_path, kModuleHelp)->type_name("PATH");
    FingerprintWords words;
    add_fingerprint_command(app, options, words);
    CLI::App* info = app.add_subcommand("info", command_summary("info"));
    info->add_option("--module", options.module_path, kModuleHelp)->type_name("PATH");
    // Listed here; they parse their own command lines (command_table.cpp).
    for (const CommandSummary& command : match_command_summaries())
        app.add_subcommand(command.name, command.summary)->allow_extras();
    // After the last add_subcommand, so every name is known, and before app.parse, whose own
    // message would otherwise come first.
    if (std::optional<ParseResult> problem = command_word_problem(argc, argv, app))
        return *problem;

    ParseResult result;
    std::ostringstream out;
    std::ostringstream err;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as exceptions too. exit writes their text to out and
        // returns 0; real errors go to err with codes of CLI11's own, which are all turned into
        // kExitUsage.
        const int status = app.exit(error, out, err);
        result.exit_status = status == 0 ? kExitOk : kExitUsage;
        result.output = status == 0 ? out.str() : err.str();
        if (!result.output.empty() && result.output.back() != '\n')
            result.output += '\n';
        return result;
    }
    // Done once after parsing, so it covers --module in either position.
    options.module_path = module_file(options.module_path);
    if (info->parsed()) {
        options.command = Options::Command::Info;
        return result;
    }
    // Exactly one command is required and info has returned above, so what remains is treated as
    // fingerprint. main offers the line to run_match_command before calling this function.
    if (std::optional<ParseResult> problem = finish_fingerprint_options(options, words))
        return *problem;
    return result;
}

// Gives either the whole --config file or the text built from --set and --raw-block, never a
// mixture. The file is opened only now, so a missing or unsuitable one shows up as a ConfigError
// here and not while parsing.
std::string configuration_text(const Options& options) {
    if (!options.config_file.empty()) {
        std::string text = read_config_file(options.config_file);
        // Only the content check is wrapped: errors from read_config_file already name the path.
        try {
            kit::check_config_text(text);
        } catch (const kit::ConfigError& error) {
            throw kit::ConfigError("--config " + kit::escape_for_terminal(options.config_file) +
                                   ": " + error.what());
        }
        return text;
    }
    // A copy, so the Raw setting goes into this text only and the caller's options stay as parsed.
    kit::ConfigSettings settings = options.settings;
    if (options.raw_block)
        settings.set("OUTPUT_FORMAT", "Raw");
    return settings.text();
}

}  // namespace brivelstone::cli
