// SPDX-License-Identifier: Apache-2.0
// brivelstone index rebuild DB: every track fingerprinted again from the
// file at its stored path, as the program now analyses it, under its own id
// and with its metadata; tracks are written in batches, each as one
// transaction. A file that is gone or cannot be read is listed and its
// entry kept as it was: a rebuild never loses a track.
#include <brivelstone/match/error.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "batch_runner.h"
#include "brivelstone/kit/text_escape.h"
#include "cli_options.h"
#include "command_index.h"
#include "command_output.h"
#include "command_table.h"
#include "input_list.h"
#include "job_count.h"
#include "match_output.h"
#include "output_stream.h"
#include "progress_bar.h"

namespace brivelstone::cli {
namespace {

// Tracks written together.
constexpr size_t kRebuildBatch = 50;

struct Rebuilt {
    std::optional<match::NewTrack> track;
    bool missing = false;
    std::string error;
    kit::ErrorKind error_kind = kit::ErrorKind::CannotOpen;
};

void print(const std::string& line) {
    if (!emit(line))
        throw std::runtime_error("the results cannot be written");
}

// A stored track fingerprinted again from its file, as a track to write
// over it (same id and metadata), or why it cannot be.
Rebuilt analyse_again(const Module& module, const match::TrackRecord& stored, uint32_t threads) {
    Rebuilt rebuilt;
    try {
        std::error_code error;
        if (!std::filesystem::is_regular_file(stored.path, error)) {
            rebuilt.missing = true;
            return rebuilt;
        }
        match::TrackRecord record = stored;
        // Hashed as it is decoded: the file is read once.
        MatchInput input = features_of_input(module, stored.path, false, Cut{}, threads, true);
        if (!input.ok) {
            rebuilt.error = input.error;
            rebuilt.error_kind = input.error_kind;
            return rebuilt;
        }
        record.content_hash = std::move(input.content_hash);
        record.duration_seconds = input.duration_seconds;
        rebuilt.track = match::prepare_track(std::move(record), input.phases.front());
        rebuilt.track->rewrite = true;
    } catch (const std::exception& error) {
        rebuilt.error = error.what();
        rebuilt.error_kind = kit::error_kind_of(std::current_exception());
    }
    return rebuilt;
}

// Writes the queued tracks and prints every queued entry in track order;
// empties the queue.
void write_batch(match::Index& index, const MatchOptions& common,
                 const std::vector<match::TrackRecord>& tracks, std::vector<Rebuilt>& analysed,
                 std::vector<size_t>& queue) {
    std::vector<match::NewTrack> batch;
    for (const size_t i : queue) {
        if (analysed[i].track)
            batch.push_back(std::move(*analysed[i].track));
    }
    std::vector<match::AddOutcome> outcomes;
    if (!batch.empty())
        outcomes = index.add(batch);  // throws: nothing of this batch is kept
    size_t next = 0;
    for (const size_t i : queue) {
        const Rebuilt& rebuilt = analysed[i];
        if (rebuilt.missing || !rebuilt.error.empty()) {
            print(rebuild_failure_line(common.format, tracks[i].path,
                                       rebuilt.missing ? "missing" : "failed", tracks[i].id,
                                       rebuilt.error_kind, rebuilt.error));
        } else {
            // A track the store kept as it was (no rewrite) would not be rebuilt.
            const match::AddOutcome& outcome = outcomes[next++];
            print(rebuild_line(
                common.format, tracks[i].path,
                outcome.result == match::AddResult::Unchanged ? "unchanged" : "rebuilt",
                outcome.id));
        }
    }
    queue.clear();
}

}  // namespace

int run_index_rebuild(const Module& module, const MatchOptions& common,
                      const std::string& database) {
    const std::unique_ptr<match::Store> store =
        match::open_store(database, match::OpenMode::Rebuild);
    match::Index index(*store);
    const std::vector<match::TrackRecord> tracks = store->list();
    const size_t count = tracks.size();
    std::vector<Rebuilt> analysed(count);
    std::vector<size_t> queue;  // delivered tracks waiting for their batch
    bool any_failed = false;
    bool stopped = false;
    ProgressBar bar(stderr, count, !common.quiet && count > 1 && isatty(STDERR_FILENO) != 0);

    size_t queued_tracks = 0;
    auto flush = [&] {
        write_batch(index, common, tracks, analysed, queue);
        queued_tracks = 0;
    };

    BatchCallbacks callbacks;
    const uint32_t threads = stream_threads(common, count, false);
    callbacks.work = [&](size_t i) { analysed[i] = analyse_again(module, tracks[i], threads); };
    callbacks.progress = [&](size_t done) { bar.update(done); };
    callbacks.deliver = [&](size_t i) {
        bar.clear();
        Rebuilt& rebuilt = analysed[i];
        if (rebuilt.missing || !rebuilt.error.empty()) {
            any_failed = true;
            rebuilt.track.reset();
            rebuilt.error = (rebuilt.missing ? std::string("missing: no file at the stored path")
                                             : rebuilt.error) +
                            "; the entry is kept as it was";
            report_error(common, tracks[i].path, rebuilt.error);
        } else {
            ++queued_tracks;
        }
        queue.push_back(i);
        if (queued_tracks >= kRebuildBatch) {
            try {
                flush();
            } catch (const std::exception& error) {
                // The index cannot take more: stop, keeping the batches before.
                print_message(kit::escape_for_terminal(error.what()));
                stopped = true;
                return false;
            }
        }
        return true;
    };
    run_batch(count, job_count(common), callbacks);
    bar.clear();
    if (!stopped) {
        try {
            flush();
        } catch (const std::exception& error) {
            print_message(kit::escape_for_terminal(error.what()));
            stopped = true;
        }
    }
    return any_failed || stopped ? kExitSomeFailed : kExitOk;
}

CommandRun add_index_rebuild_command(CLI::App& index, CommandLine& line) {
    auto database = std::make_shared<std::string>();
    CLI::App* command = index.add_subcommand(
        "rebuild", "Fingerprint every track again from its stored path, keeping ids and metadata");
    command->add_option("DB", *database, "The index file")->required();
    add_common(command, line, true);
    CommandRun run{command, true, nullptr, nullptr};
    run.run = [database, &line](const Module* module) {
        return finish_output(run_index_rebuild(*module, line.common, *database));
    };
    return run;
}

}  // namespace brivelstone::cli
