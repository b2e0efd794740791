// SPDX-License-Identifier: Apache-2.0
// The matching commands' options: those every one of them takes, each
// command's own, and the pieces of the parser they share.
//
// Exit status of every matching command: 0 every query or file was answered
// ("no match" is an answer), 1 some failed (one line each on standard error)
// or the index could not be used, 2 usage error.
#pragma once

#include <brivelstone/match/timeline.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "match_input.h"
#include "output_format.h"

namespace CLI {
class App;
}

namespace brivelstone {
class Module;
}

namespace brivelstone::cli {

struct MatchOptions {
    std::string module_path;
    OutputFormat format = OutputFormat::Text;
    unsigned jobs = 0;  // 0: one per core
    bool quiet = false;
};

struct CompareOptions {
    std::string reference;
    std::string query;
    Cut cut;  // applies to the query
};

struct IndexAddOptions {
    std::string database;
    std::vector<std::string> inputs;
    std::string files_from;
    size_t batch_size = 50;
    std::vector<std::string> metadata;  // KEY=VALUE for every file of the run
    bool all_files = false;             // folders give every file, not only audio files
    bool no_tags = false;  // else the files' tags and duration are stored too (--meta wins)
};

struct IndexRemoveOptions {
    std::string database;
    std::vector<std::string> tracks;  // ids or paths
};

struct IdentifyOptions {
    std::string database;
    std::vector<std::string> queries;
    Cut cut;
    unsigned top = 1;
};

struct ScanOptions {
    std::string database;
    std::vector<std::string> recordings;
    unsigned phases = match::kTimelinePhases;  // phases fingerprinted: speed against precision
};

struct DedupOptions {
    std::vector<std::string> inputs;  // one index, or audio files
    std::string files_from;
    bool all_files = false;  // folders give every file, not only audio files
};

// What the matching commands share while the command line is parsed: the
// options every one takes, and --format as written.
struct CommandLine {
    MatchOptions common;
    std::string format = "text";
};

// A command the parser may choose, as its file adds it: its subcommand,
// the usage checks made once the line is parsed (a message for exit 2),
// and its run (given the loaded module when it needs one, else null).
struct CommandRun {
    CLI::App* command = nullptr;
    bool needs_module = true;
    std::function<std::optional<std::string>()> usage_problem;
    std::function<int(const Module*)> run;
};

// --module, --format (text or json), --jobs when `jobs`, --quiet and the
// exit status footer, into `line`.
void add_common(CLI::App* command, CommandLine& line, bool jobs);
// --start and --duration of a query, checked as parse_cut_seconds checks them.
void add_cut(CLI::App* command, Cut& cut);

}  // namespace brivelstone::cli
