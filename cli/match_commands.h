// SPDX-License-Identifier: Apache-2.0
// The matching commands of the program: compare, index (add, remove, list,
// stats, rebuild, prune), identify, scan and dedup. Each lives in its own command_*.cpp; this
// header holds their options and the one entry the program calls.
//
// Exit status of every matching command: 0 every query or file was answered
// ("no match" is an answer), 1 some failed (one line each on standard error)
// or the index could not be used, 2 usage error.
#pragma once

#include <brivelstone/match/timeline.h>

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "match_input.h"
#include "output_format.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::match {
class Index;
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

// The matching commands and their one-line summaries, for every help text
// that lists the program's commands.
struct CommandSummary {
    const char* name;
    const char* summary;
};
std::span<const CommandSummary> match_command_summaries();

// Runs the matching command that argv names; nothing when argv names none of
// them (the program's other commands then take over).
std::optional<int> run_match_command(int argc, const char* const* argv,
                                     const std::string& default_module_path);

// The commands, for run_match_command.
int run_compare(const Module& module, const MatchOptions& common, const CompareOptions& options);
int run_index_add(const Module& module, const MatchOptions& common, const IndexAddOptions& options);
int run_index_remove(const MatchOptions& common, const IndexRemoveOptions& options);
int run_index_list(const MatchOptions& common, const std::string& database);
int run_index_prune(const MatchOptions& common, const std::string& database, bool dry_run);
int run_index_stats(const MatchOptions& common, const std::string& database);
int run_index_rebuild(const Module& module, const MatchOptions& common,
                      const std::string& database);
int run_identify(const Module& module, const MatchOptions& common, const IdentifyOptions& options);
int run_scan(const Module& module, const MatchOptions& common, const ScanOptions& options);
int run_dedup(const Module& module, const MatchOptions& common, const DedupOptions& options);

// One warning line on standard error when the index left tracks out of a
// run's matching (damaged rows, other settings), naming how many.
void report_skipped_tracks(const MatchOptions& common, const match::Index& index);
// One error line on standard error: "brivelstone: WHAT: WHY", WHAT escaped.
void report_error(const MatchOptions& common, const std::string& what, const std::string& why);
// One failed input: report_error's line and, with --format json, its
// error record on standard output (format_json_error_line, as fingerprint
// writes it), so a script finds every input in order. False when the
// record cannot be written (emit has said so).
bool report_failure(const MatchOptions& common, const std::string& path, kit::ErrorKind kind,
                    const std::string& why);
// One line of results on standard output; false (after saying so once on
// standard error) when it cannot be written.
bool emit(const std::string& line);
// The exit status after a command: `status`, or 1 when its output was lost
// (said once on standard error, whoever noticed it first).
int finish_output(int status);
// Thrown by a command that cannot go on once emit failed; nothing more is
// said, emit has said it.
class OutputLost : public std::runtime_error {
public:
    OutputLost() : std::runtime_error("the results cannot be written") {}
};
unsigned job_count(const MatchOptions& common);
// Threads of its own each of `count` inputs' feature streams may take
// (features_of_input): the processors a batch of job_count jobs leaves
// idle, so a single query runs its phases side by side and a reference is
// fingerprinted while the next piece of it is read; none when every
// processor runs a job.
uint32_t stream_threads(const MatchOptions& common, size_t count, bool query);
// Before a batch of `count` inputs: the memory warning when job_count jobs
// of features_of_input (queries or not) may not fit; nothing with --quiet.
void warn_about_job_memory(const MatchOptions& common, size_t count, bool query);

}  // namespace brivelstone::cli
