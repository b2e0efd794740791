// SPDX-License-Identifier: Apache-2.0
// brivelstone dedup DB | FILES...: groups of recordings of the same music. A
// single argument that opens as an index is that index; otherwise the files
// are analysed into a private index in memory first. Each member of a group
// comes with where it lies in the group's first, its confidence and whether
// it is an exact copy (the same content hash); a progress bar on a terminal
// follows the analysis and then the search for duplicates.
#include "command_dedup.h"

#include <brivelstone/match/error.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "batch_runner.h"
#include "brivelstone/kit/regular_file.h"
#include "brivelstone/kit/text_escape.h"
#include "cli_options.h"
#include "command_output.h"
#include "command_table.h"
#include "input_list.h"
#include "job_count.h"
#include "match_output.h"
#include "output_stream.h"
#include "progress_bar.h"

namespace brivelstone::cli {
namespace {

// The first bytes of every SQLite file.
constexpr char kSqliteMagic[] = "SQLite format 3";

bool starts_as_sqlite(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char head[sizeof kSqliteMagic] = {};
    file.read(head, sizeof head);
    return file.gcount() == static_cast<std::streamsize>(sizeof head) &&
           std::memcmp(head, kSqliteMagic, sizeof head) == 0;
}

std::unique_ptr<match::Store> open_if_index(const std::vector<std::string>& inputs) {
    std::error_code error;
    if (inputs.size() != 1)
        return nullptr;
    const std::string& input = inputs.front();
    if (match::is_postgres_location(input))
        return match::open_store(input, match::OpenMode::ReadOnly);
    if (input == "-" || std::filesystem::is_directory(input, error) ||
        !std::filesystem::exists(input, error))
        return nullptr;
    // One recording alone has no duplicates: a FIFO or a device given alone
    // was meant as the index, and opening it says why it is none. An SQLite
    // file is an index, or one that cannot be used: never audio, so a
    // damaged index is reported as one.
    if (!std::filesystem::is_regular_file(input, error) || starts_as_sqlite(input))
        return match::open_store(input, match::OpenMode::ReadOnly);
    return nullptr;
}

bool progress_shown(const MatchOptions& common, size_t count) {
    return !common.quiet && count > 1 && isatty(STDERR_FILENO) != 0;
}

// The files analysed into a private index in memory, in input order, each
// with its content hash (a regular file's, read as it is decoded); false
// when the output is lost. `any_failed` is set when a file fails.
bool analyse_into(match::Store& store, const Module& module, const MatchOptions& common,
                  const std::vector<std::string>& inputs, bool& any_failed) {
    const size_t count = inputs.size();
    std::vector<MatchInput> analysed(count);
    std::vector<match::NewTrack> tracks;
    ProgressBar bar(stderr, count, progress_shown(common, count));
    BatchCallbacks callbacks;
    const uint32_t threads = stream_threads(common, count, false);
    callbacks.work = [&](size_t i) {
        const bool regular = inputs[i] != "-" && !kit::non_regular_kind(inputs[i]);
        analysed[i] = features_of_input(module, inputs[i], false, Cut{}, threads, regular);
    };
    callbacks.progress = [&](size_t done) { bar.update(done); };
    callbacks.deliver = [&](size_t i) {
        MatchInput input = std::move(analysed[i]);
        bar.clear();
        if (!input.ok) {
            any_failed = true;
            return report_failure(common, inputs[i], input.error_kind, input.error);
        }
        match::TrackRecord record;
        // Each argument once: a path named twice is one recording.
        record.path = inputs[i];
        record.content_hash = std::move(input.content_hash);
        record.duration_seconds = input.duration_seconds;
        try {
            tracks.push_back(match::prepare_track(std::move(record), input.phases.front()));
        } catch (const std::exception& error) {
            any_failed = true;
            return report_failure(common, inputs[i], kit::error_kind_of(std::current_exception()),
                                  error.what());
        }
        return true;
    };
    warn_about_job_memory(common, count, false);
    const bool delivered = run_batch(count, job_count(common), callbacks);
    bar.clear();
    if (!delivered)
        return false;
    store.add_batch(tracks);
    return true;
}

}  // namespace

int run_dedup(const Module& module, const MatchOptions& common, const DedupOptions& options) {
    std::unique_ptr<match::Store> store =
        options.files_from.empty() ? open_if_index(options.inputs) : nullptr;
    bool any_failed = false;
    if (!store) {
        std::vector<std::string> inputs;
        try {
            inputs = expand_inputs(
                InputListRequest{options.inputs, options.files_from, false, options.all_files});
            // Again after the file list: it may name standard input too.
            if (const std::optional<std::string> conflict =
                    standard_input_conflict(inputs, options.files_from)) {
                print_message(*conflict);
                return kExitUsage;
            }
        } catch (const std::exception& error) {
            print_message(kit::escape_for_terminal(error.what()));
            return kExitUsage;
        }
        store = match::open_sqlite_store(":memory:", match::OpenMode::CreateIfMissing);
        if (!analyse_into(*store, module, common, inputs, any_failed))
            return kExitSomeFailed;  // the output is lost
    }
    match::Index index(*store);
    std::map<match::TrackId, match::TrackRecord> records;
    for (match::TrackRecord& record : store->list())
        records[record.id] = std::move(record);
    // Every track is looked for among the others, one after another.
    ProgressBar bar(stderr, records.size(), progress_shown(common, records.size()), "tracks");
    const std::vector<match::DuplicateGroup> groups =
        index.duplicate_groups([&](size_t done, size_t) { bar.update(done); });
    bar.clear();
    for (const match::DuplicateGroup& group : groups) {
        std::vector<match::TrackRecord> members;
        for (const match::DuplicateMember& member : group)
            members.push_back(records[member.id]);
        if (!emit(group_line(common.format, members, group)))
            return kExitSomeFailed;
    }
    report_skipped_tracks(common, index);
    return any_failed ? kExitSomeFailed : kExitOk;
}

std::vector<CommandRun> add_dedup_command(CLI::App& app, CommandLine& line) {
    auto options = std::make_shared<DedupOptions>();
    CLI::App* command = app.add_subcommand("dedup", command_summary("dedup"));
    command->add_option("INPUT", options->inputs, "One index, or audio files and directories");
    command->add_option("--files-from", options->files_from, "Also the paths in FILE")
        ->type_name("FILE");
    command->add_flag("--all-files", options->all_files,
                      "Folders give every file, not only those with an audio extension");
    add_common(command, line, true);
    CommandRun run{command, true, nullptr, nullptr};
    run.usage_problem = [options]() -> std::optional<std::string> {
        if (options->inputs.empty() && options->files_from.empty())
            return "dedup: give an index or audio files";
        return standard_input_conflict(options->inputs, options->files_from);
    };
    run.run = [options, &line](const Module* module) {
        return finish_output(run_dedup(*module, line.common, *options));
    };
    return {run};
}

}  // namespace brivelstone::cli
