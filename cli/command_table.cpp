// SPDX-License-Identifier: Apache-2.0
#include "command_table.h"

#include <brivelstone/host/module.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "brivelstone/kit/text_escape.h"
#include "cli_options.h"
#include "command_compare.h"
#include "command_dedup.h"
#include "command_identify.h"
#include "command_index.h"
#include "command_output.h"
#include "command_scan.h"
#ifdef BRIVELSTONE_HAVE_SERVE
#include "command_serve.h"
#endif
#include "input_list.h"
#include "nearest_word.h"
#include "output_stream.h"

namespace brivelstone::cli {
namespace {

// The order carries meaning: match_command_summaries takes everything from kFirstMatchCommand on,
// so a command that is not a matching one has to go before that point and the constant has to grow
// with it.
constexpr CommandSummary kCommands[] = {
    {"fingerprint", "Fingerprint audio files"},
    {"info", "Describe the module: path, texts, table sizes"},
    {"compare",
     "Are two recordings the same music? Best offset, distance, overlap, verdict and "
     "confidence"},
    {"index", "Build and inspect an index: add, remove, list, stats, rebuild, prune"},
    {"identify",
     "Find queries in an index: best matches with offset, distance and confidence, and the "
     "segments each query holds"},
    {"scan", "The timeline of long recordings: which indexed tracks they hold, and where"},
    {"dedup", "Groups of duplicates: of an index (dedup DB) or of audio files (dedup FILES...)"},
#ifdef BRIVELSTONE_HAVE_SERVE
    {"serve", "The lookup service: identify, tracks and stats over HTTP with JSON answers"},
#endif
};
// The matching commands follow fingerprint and info.
constexpr size_t kFirstMatchCommand = 2;

// Each matching command's file adds it to the parser (index with its own
// commands), in the order of kCommands.
using AddCommand = std::vector<CommandRun> (*)(CLI::App&, CommandLine&);
// An entry that depends on the build needs the same condition here as in kCommands.
constexpr AddCommand kAdders[] = {
    add_compare_command, add_index_commands, add_identify_command,
    add_scan_command,    add_dedup_command,
#ifdef BRIVELSTONE_HAVE_SERVE
    add_serve_command,
#endif
};
// With serve this is 6 adders against 8 - 2 commands, without it 5 against 7 - 2. The check
// compares counts only; a wrong order would still compile.
static_assert(std::size(kAdders) == std::size(kCommands) - kFirstMatchCommand);

// Decides by the first word that is not --module or its value. For "--module m.so scan a.wav" it
// skips two words, meets scan and returns true; for "fingerprint scan" it stops at the first word
// and returns false, so a file named like a command does not mislead it.
bool names_match_command(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--module") {
            ++i;
            continue;
        }
        if (word.rfind("--module=", 0) == 0)
            continue;
        for (const CommandSummary& command : match_command_summaries()) {
            if (word == command.name)
                return true;
        }
        return false;
    }
    return false;
}

// The word after "index" when it names none of its commands, as a message
// naming the nearest, or the commands when none follows (an option there is
// left to the parser).
std::optional<std::string> unknown_index_command(int argc, const char* const* argv,
                                                 const CLI::App* index_command) {
    // The command's own word comes first, after --module and its value.
    int at = 1;
    // Steps over two words for "--module PATH" and one for "--module=PATH". In "brivelstone
    // --module m.so index ad" it goes from 1 to 3, where index stands, and the word to check is at
    // 4.
    while (at < argc && std::strncmp(argv[at], "--module", 8) == 0)
        at += std::strcmp(argv[at], "--module") == 0 ? 2 : 1;
    if (at >= argc || std::strcmp(argv[at], "index") != 0)
        return std::nullopt;
    std::vector<std::string> names;
    // The empty filter makes CLI11 return all subcommands; the call without an argument returns
    // those already parsed, and nothing has been parsed yet.
    for (const CLI::App* command : index_command->get_subcommands({}))
        names.push_back(command->get_name());
    if (at + 1 >= argc) {
        std::string message = "index needs a command:";
        for (size_t i = 0; i < names.size(); ++i)
            message += (i == 0 ? " " : ", ") + names[i];
        return message;
    }
    if (argv[at + 1][0] == '-')
        return std::nullopt;
    const std::string word = argv[at + 1];
    if (std::find(names.begin(), names.end(), word) != names.end())
        return std::nullopt;
    return unknown_word_message(word, "an index command", names);
}

// The chosen command run, its module loaded first when it needs one.
int run_chosen(const CommandRun& chosen, const MatchOptions& common,
               const std::string& default_module_path) {
    // The module is a local of this block and the command gets a pointer to it, so the command
    // must not keep that pointer after it returns.
    try {
        if (!chosen.needs_module)
            return chosen.run(nullptr);
        const Module module =
            Module::load(common.module_path.empty() ? default_module_path : common.module_path);
        return chosen.run(&module);
    } catch (const OutputLost&) {
        // Lost output gets no message of its own here, unlike the errors below.
        return finish_output(kExitSomeFailed);
    } catch (const std::exception& error) {
        // Error texts can contain file names, so control characters are escaped before they reach
        // the terminal.
        print_message(kit::escape_for_terminal(error.what()));
        return finish_output(kExitSomeFailed);
    }
}

}  // namespace

std::span<const CommandSummary> command_table() {
    return kCommands;
}

std::span<const CommandSummary> match_command_summaries() {
    return command_table().subspan(kFirstMatchCommand);
}

const char* command_summary(const std::string& name) {
    for (const CommandSummary& command : kCommands) {
        if (name == command.name)
            return command.summary;
    }
    return "";
}

// An empty result tells the caller that the words name no matching command and nothing was parsed
// or printed; otherwise the result is the exit code.
std::optional<int> run_match_command(int argc, const char* const* argv,
                                     const std::string& default_module_path) {
    if (!names_match_command(argc, argv))
        return std::nullopt;
    CLI::App app{"brivelstone: find recordings by their fingerprints", "brivelstone"};
    app.require_subcommand(1);
    // The adders bind parser options to fields of this object, so it has to be declared before
    // them and live until the command has run.
    CommandLine line;
    app.add_option("--module", line.common.module_path, "The module to load")->type_name("PATH");
    std::vector<CommandRun> runs;
    for (const AddCommand add : kAdders) {
        for (CommandRun& run : add(app, line))
            runs.push_back(std::move(run));
    }
    // Runs before the parser so that a mistyped index command gets the message with the nearest
    // name.
    if (const std::optional<std::string> unknown =
            unknown_index_command(argc, argv, app.get_subcommand("index"))) {
        std::fprintf(stderr, "brivelstone: %s\nRun with --help for more information.\n",
                     unknown->c_str());
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help as a ParseError too. Its exit prints the text and returns 0 for
        // help, which becomes kExitOk; each other code is reduced to kExitUsage.
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    line.common.format = line.format == "json" ? OutputFormat::Json : OutputFormat::Text;
    const auto chosen = std::find_if(runs.begin(), runs.end(),
                                     [](const CommandRun& run) { return run.command->parsed(); });
    if (chosen == runs.end())
        return kExitUsage;  // require_subcommand has said so
    // Commands without a check of their own leave this empty. It runs before the module is loaded,
    // so a bad option is reported even when the module could not be.
    if (chosen->usage_problem) {
        if (const std::optional<std::string> problem = chosen->usage_problem()) {
            std::fprintf(stderr, "brivelstone: %s\n", problem->c_str());
            return kExitUsage;
        }
    }
    return run_chosen(*chosen, line.common, default_module_path);
}

}  // namespace brivelstone::cli
