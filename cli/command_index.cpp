// SPDX-License-Identifier: Apache-2.0
// brivelstone index add|remove|list|stats|prune DB. `add` analyses files on a pool
// of threads and commits them in batches, each batch as one transaction: an
// interrupted run keeps every batch committed before it, and never a part of
// one. The index says what a file's content hash settles (unchanged, moved)
// before it is decoded.
#include "command_index.h"

#include <brivelstone/match/error.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <brivelstone/match/stored_path.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "batch_runner.h"
#include "brivelstone/kit/audio_tags.h"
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

void print(const std::string& line) {
    if (!emit(line))
        throw OutputLost();
}

// Metadata is UTF-8 text with one value per key: JSON output holds it as
// an object (a second value of a key would vanish there) and a PostgreSQL
// index as text. The messages are for a terminal as they are.
match::Metadata parse_metadata(const std::vector<std::string>& assignments) {
    match::Metadata metadata;
    for (const std::string& assignment : assignments) {
        const std::string shown = "--meta '" + kit::escape_for_terminal(assignment) + "'";
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0)
            throw std::invalid_argument("--meta expects KEY=VALUE, not '" +
                                        kit::escape_for_terminal(assignment) + "'");
        if (!kit::is_valid_utf8(assignment))
            throw std::invalid_argument(shown + ": metadata must be UTF-8 text");
        std::string key = assignment.substr(0, equals);
        for (const auto& [earlier, value] : metadata) {
            if (earlier == key)
                throw std::invalid_argument(shown + ": the key '" + kit::escape_for_terminal(key) +
                                            "' is given twice");
        }
        metadata.emplace_back(std::move(key), assignment.substr(equals + 1));
    }
    return metadata;
}

// The files of an SQLite index: a folder scan that meets them (the index
// kept among the recordings) does not take them for audio.
std::vector<std::string> index_files_of(const std::string& database) {
    if (match::is_postgres_location(database))
        return {};
    return {database, database + "-wal", database + "-shm", database + "-journal"};
}

// An index keeps a file by its path and content hash, and reads it again to
// see whether it changed: a stream (standard input, a FIFO, a device) gives
// other bytes, or none, the next time, so it is refused before it is read.
std::optional<std::string> stream_refusal(const std::string& path) {
    constexpr const char* kWhy =
        ": an index keeps files it can read again (save the stream to a file first)";
    if (path == "-")
        return std::string("standard input cannot be added") + kWhy;
    const std::optional<std::string> kind = kit::non_regular_kind(path);
    if (!kind || *kind == "a directory")
        return std::nullopt;  // a folder that could not be listed fails as it opens
    return "is " + *kind + ", not a regular file" + kWhy;
}

// One analysed file on its way into the index.
struct Pending {
    std::string path;  // as given
    std::optional<match::NewTrack> track;
    std::optional<match::AddOutcome> known;  // settled by its content hash, not decoded
    std::string error;
    kit::ErrorKind error_kind = kit::ErrorKind::DecodeFailed;
};

// One run of index add: the files analysed on a pool of threads, and
// committed in input order, a batch at a time.
class AddRun {
public:
    AddRun(const Module& module, const MatchOptions& common, const IndexAddOptions& options,
           match::Metadata metadata, std::vector<std::string> inputs, match::Store& store)
        : module_(module),
          common_(common),
          options_(options),
          metadata_(std::move(metadata)),
          inputs_(std::move(inputs)),
          index_(store),
          server_index_(match::is_postgres_location(options.database)),
          analysed_(inputs_.size()),
          bar_(stderr, inputs_.size(),
               !common.quiet && inputs_.size() > 1 && isatty(STDERR_FILENO) != 0),
          threads_(stream_threads(common, inputs_.size(), false)) {}

    int run() {
        BatchCallbacks callbacks;
        callbacks.work = [&](size_t i) { analyse(i); };
        callbacks.progress = [&](size_t done) { bar_.update(done); };
        callbacks.deliver = [&](size_t i) { return deliver(i); };
        warn_about_job_memory(common_, inputs_.size(), false);
        run_batch(inputs_.size(), job_count(common_), callbacks);
        bar_.clear();
        if (!stopped_)
            flush_or_stop();
        return any_failed_ || stopped_ ? kExitSomeFailed : kExitOk;
    }

private:
    // On a worker thread.
    void analyse(size_t i) {
        Pending& pending = analysed_[i];
        pending.path = inputs_[i];
        try {
            admit_and_analyse(pending);
        } catch (const std::exception& error) {
            pending.error = error.what();
            pending.error_kind = kit::error_kind_of(std::current_exception());
        }
    }

    void admit_and_analyse(Pending& pending) {
        const std::string& input = pending.path;
        if (server_index_ && !kit::is_valid_utf8(match::index_path_of(input))) {
            pending.error = "the path is not UTF-8 text, which a PostgreSQL index cannot store";
            pending.error_kind = kit::ErrorKind::Refused;
            return;
        }
        if (const std::optional<std::string> refusal = stream_refusal(input)) {
            pending.error = *refusal;
            pending.error_kind = kit::ErrorKind::Refused;
            return;
        }
        // A file stored under its path is hashed first, so that an
        // unchanged one is never decoded; a new one is hashed as it is
        // decoded, read once, and admitted then (a moved file only after it
        // was decoded for nothing).
        const bool stored = match::find_stored_track(index_.store(), input).has_value();
        std::string hash;
        std::optional<match::Admission> admission;
        if (stored) {
            hash = kit::content_hash_of_regular_file(input);
            admission = index_.admit_file(input, hash);
            if (admission->outcome) {
                pending.known = admission->outcome;
                return;
            }
        }
        MatchInput analysed = features_of_input(module_, input, false, Cut{}, threads_, !stored);
        if (!analysed.ok) {
            pending.error = analysed.error;
            pending.error_kind = analysed.error_kind;
            return;
        }
        if (!stored) {
            hash = std::move(analysed.content_hash);
            admission = index_.admit_file(input, hash);
            if (admission->outcome) {
                pending.known = admission->outcome;
                return;
            }
        }
        match::TrackRecord record;
        record.path = std::move(admission->path);
        record.content_hash = hash;
        record.duration_seconds = analysed.duration_seconds;
        record.metadata =
            options_.no_tags
                ? metadata_
                : kit::with_tags(metadata_,
                                 kit::tag_metadata(analysed.tags, analysed.duration_seconds));
        pending.track = match::prepare_track(std::move(record), analysed.phases.front());
    }

    // In input order; false stops the run.
    bool deliver(size_t i) {
        Pending pending = std::move(analysed_[i]);
        bar_.clear();
        if (!pending.error.empty()) {
            any_failed_ = true;
            report_error(common_, pending.path, pending.error);
            if (common_.format != OutputFormat::Json)
                return true;
        }
        queued_tracks_ += pending.track ? 1 : 0;
        queue_.push_back(std::move(pending));
        return queued_tracks_ < options_.batch_size || flush_or_stop();
    }

    // Commits the queue; false (and the run stopped) when its output is
    // lost or the index cannot take more, keeping the batches before.
    bool flush_or_stop() {
        try {
            flush();
            return true;
        } catch (const OutputLost&) {
        } catch (const std::exception& error) {
            print_message(kit::escape_for_terminal(error.what()));
        }
        stopped_ = true;
        return false;
    }

    void flush() {
        std::vector<match::NewTrack> batch;
        for (Pending& pending : queue_) {
            if (pending.track)
                batch.push_back(std::move(*pending.track));
        }
        std::vector<match::AddOutcome> outcomes;
        if (!batch.empty())
            outcomes = index_.add(batch);  // throws: nothing of this batch is kept
        size_t next = 0;
        for (const Pending& pending : queue_) {
            if (!pending.error.empty()) {
                // Said on standard error as it came; its record keeps its place.
                print(format_json_error_line(pending.path, pending.error_kind, pending.error));
            } else if (pending.known)
                print(add_line(common_.format, pending.path, *pending.known));
            else
                print(add_line(common_.format, pending.path, outcomes[next++]));
        }
        queue_.clear();
        queued_tracks_ = 0;
    }

    const Module& module_;
    const MatchOptions& common_;
    const IndexAddOptions& options_;
    const match::Metadata metadata_;
    const std::vector<std::string> inputs_;
    match::Index index_;
    const bool server_index_;
    std::vector<Pending> analysed_;
    std::vector<Pending> queue_;  // delivered, not yet committed, in input order
    size_t queued_tracks_ = 0;
    bool stopped_ = false;
    bool any_failed_ = false;
    ProgressBar bar_;
    const uint32_t threads_;
};

}  // namespace

int run_index_add(const Module& module, const MatchOptions& common,
                  const IndexAddOptions& options) {
    match::Metadata metadata;
    std::vector<std::string> inputs;
    try {
        metadata = parse_metadata(options.metadata);
    } catch (const std::exception& error) {
        print_message(error.what());
        return kExitUsage;
    }
    try {
        inputs = expand_inputs(
            InputListRequest{options.inputs, options.files_from, false, options.all_files},
            index_files_of(options.database));
    } catch (const std::exception& error) {
        print_message(kit::escape_for_terminal(error.what()));
        return kExitUsage;
    }
    // Opened first: an index that cannot be written fails before any work.
    const std::unique_ptr<match::Store> store =
        match::open_store(options.database, match::OpenMode::CreateIfMissing);
    return AddRun(module, common, options, std::move(metadata), std::move(inputs), *store).run();
}

int run_index_remove(const MatchOptions& common, const IndexRemoveOptions& options) {
    const std::unique_ptr<match::Store> store =
        match::open_store(options.database, match::OpenMode::ReadWrite);
    bool any_failed = false;
    for (const std::string& name : options.tracks) {
        std::optional<match::TrackRecord> track = match::find_stored_track(*store, name);
        const bool numeric =
            !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
        if (!track && numeric && name.size() < 19)
            track = store->find(std::stoll(name));
        if (!track || !store->remove(track->id)) {
            any_failed = true;
            report_error(common, name, "no such track in the index");
            continue;
        }
        print(common.format == OutputFormat::Json ? track_line(common.format, *track)
                                                  : "removed\t" + std::to_string(track->id) + "\t" +
                                                        kit::escape_text_field(track->path));
    }
    return any_failed ? kExitSomeFailed : kExitOk;
}

int run_index_list(const MatchOptions& common, const std::string& database) {
    const std::unique_ptr<match::Store> store =
        match::open_store(database, match::OpenMode::ReadOnly);
    // Lines come in the order the store returns the records. An empty index prints nothing and
    // still counts as success.
    for (const match::TrackRecord& track : store->list())
        print(track_line(common.format, track));
    return kExitOk;
}

int run_index_prune(const MatchOptions& common, const std::string& database, bool dry_run) {
    const std::unique_ptr<match::Store> store = match::open_store(
        database, dry_run ? match::OpenMode::ReadOnly : match::OpenMode::ReadWrite);
    match::Index index(*store);
    const std::vector<match::TrackRecord> tracks = dry_run ? index.missing_tracks() : index.prune();
    for (const match::TrackRecord& track : tracks)
        print(prune_line(common.format, track, dry_run ? "missing" : "removed"));
    return kExitOk;
}

int run_index_stats(const MatchOptions& common, const std::string& database) {
    const std::unique_ptr<match::Store> store =
        match::open_store(database, match::OpenMode::ReadOnly);
    print(stats_line(common.format, match::printable_location(database), store->stats()));
    return kExitOk;
}

namespace {

// A command of index that reads or writes the index alone: DB and the
// common options.
CommandRun add_database_command(CLI::App& index, CommandLine& line, const char* name,
                                const char* summary,
                                int (*run)(const MatchOptions&, const std::string&)) {
    auto database = std::make_shared<std::string>();
    CLI::App* command = index.add_subcommand(name, summary);
    command->add_option("DB", *database, "The index file")->required();
    add_common(command, line, false);
    CommandRun chosen{command, false, nullptr, nullptr};
    chosen.run = [database, &line, run](const Module*) {
        return finish_output(run(line.common, *database));
    };
    return chosen;
}

CommandRun add_index_add_command(CLI::App& index, CommandLine& line) {
    auto options = std::make_shared<IndexAddOptions>();
    CLI::App* command =
        index.add_subcommand("add", "Add audio files to an index (created when missing)");
    command->add_option("DB", options->database, "The index file")->required();
    command->add_option("FILE", options->inputs, "Audio files and directories");
    command
        ->add_option("--files-from", options->files_from,
                     "Also the paths in FILE, one a line "
                     "('-': standard input)")
        ->type_name("FILE");
    command->add_option("--batch", options->batch_size, "Files committed together")
        ->check(CLI::Range(size_t{1}, size_t{100000}))
        ->capture_default_str();
    // One KEY=VALUE per --meta, as --set takes them: without the guard the
    // option would take the database and the files after it as values.
    command->add_option("--meta", options->metadata, "KEY=VALUE stored with every file added")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->take_all();
    command->add_flag("--all-files", options->all_files,
                      "Folders give every file, not only those with an audio extension");
    command->add_flag("--no-tags", options->no_tags,
                      "Store no title, artist, album or duration read from the files");
    add_common(command, line, true);
    CommandRun run{command, true, nullptr, nullptr};
    run.usage_problem = [options]() -> std::optional<std::string> {
        if (options->inputs.empty() && options->files_from.empty())
            return "index add: no files given";
        return std::nullopt;
    };
    run.run = [options, &line](const Module* module) {
        return finish_output(run_index_add(*module, line.common, *options));
    };
    return run;
}

CommandRun add_index_remove_command(CLI::App& index, CommandLine& line) {
    auto options = std::make_shared<IndexRemoveOptions>();
    CLI::App* command = index.add_subcommand("remove", "Remove tracks by id or path");
    command->add_option("DB", options->database, "The index file")->required();
    command->add_option("TRACK", options->tracks, "Track ids or paths")->required();
    add_common(command, line, false);
    CommandRun run{command, false, nullptr, nullptr};
    run.run = [options, &line](const Module*) {
        return finish_output(run_index_remove(line.common, *options));
    };
    return run;
}

CommandRun add_index_prune_command(CLI::App& index, CommandLine& line) {
    auto database = std::make_shared<std::string>();
    auto dry_run = std::make_shared<bool>(false);
    CLI::App* command =
        index.add_subcommand("prune", "Remove the tracks whose files are gone, listing them");
    command->add_option("DB", *database, "The index file")->required();
    command->add_flag("-n,--dry-run", *dry_run, "List them only; the index stays as it is");
    add_common(command, line, false);
    CommandRun run{command, false, nullptr, nullptr};
    run.run = [database, dry_run, &line](const Module*) {
        return finish_output(run_index_prune(line.common, *database, *dry_run));
    };
    return run;
}

}  // namespace

std::vector<CommandRun> add_index_commands(CLI::App& app, CommandLine& line) {
    CLI::App* index = app.add_subcommand("index", command_summary("index"));
    index->require_subcommand(1);
    return {
        add_index_add_command(*index, line),
        add_index_remove_command(*index, line),
        add_database_command(*index, line, "list", "List the tracks of an index", run_index_list),
        add_database_command(*index, line, "stats", "Size and contents of an index",
                             run_index_stats),
        add_index_prune_command(*index, line),
        add_index_rebuild_command(*index, line)};
}

}  // namespace brivelstone::cli
