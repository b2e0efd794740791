// SPDX-License-Identifier: Apache-2.0
// brivelstone identify DB QUERY...: queries are analysed on a pool of threads
// and answered in input order; "no match" is an answer. Beside its matches
// (the whole query against each track), a query gets its segments: the
// stretches of it that indexed recordings fill.
#include "command_identify.h"

#include <brivelstone/match/error.h>
#include <brivelstone/match/index.h>
#include <brivelstone/match/open_store.h>
#include <brivelstone/match/segments.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <vector>

#include "batch_runner.h"
#include "cli_options.h"
#include "command_output.h"
#include "command_table.h"
#include "input_list.h"
#include "job_count.h"
#include "match_output.h"
#include "progress_bar.h"

namespace brivelstone::cli {

// Workers analyse and look up the queries, each into its own slot of answers; deliver then prints
// a slot and frees it. An index that cannot be opened is not handled here: the exception passes to
// the caller before any query is decoded.
int run_identify(const Module& module, const MatchOptions& common, const IdentifyOptions& options) {
    const std::unique_ptr<match::Store> store =
        match::open_store(options.database, match::OpenMode::ReadOnly);
    // One index serves all workers, which search it at the same time.
    match::Index index(*store);
    const size_t count = options.queries.size();
    // ok starts false and is set only after both searches succeed, so an answer left early counts
    // as a failure.
    struct Answer {
        bool ok = false;
        std::string error;
        kit::ErrorKind error_kind = kit::ErrorKind::DecodeFailed;
        std::vector<match::Match> matches;
        std::vector<match::Segment> segments;
    };
    std::vector<Answer> answers(count);
    ProgressBar bar(stderr, count, !common.quiet && count > 1 && isatty(STDERR_FILENO) != 0);
    bool any_failed = false;

    BatchCallbacks callbacks;
    const uint32_t threads = stream_threads(common, count, true);
    callbacks.work = [&](size_t i) {
        Answer& answer = answers[i];
        MatchInput input =
            features_of_input(module, options.queries[i], true, options.cut, threads);
        if (!input.ok) {
            // The worker only stores the failure; deliver reports it, which keeps messages in the
            // order of the queries.
            answer.error = input.error;
            answer.error_kind = input.error_kind;
            return;
        }
        try {
            // Must come before the segment search, which is handed these matches.
            answer.matches = index.identify(input.phases, options.top);
            answer.segments = match::find_segments(index, input.phases, {}, input.duration_seconds,
                                                   &answer.matches);
            // Set last: if the segment search throws, the matches already found are not printed
            // and the query is reported as failed.
            answer.ok = true;
        } catch (const std::exception& error) {
            answer.error = error.what();
            answer.error_kind = kit::error_kind_of(std::current_exception());
        }
    };
    callbacks.progress = [&](size_t done) { bar.update(done); };
    callbacks.deliver = [&](size_t i) {
        bar.clear();
        // Moved out of the slot, so the matches and segments are released once this query is
        // answered.
        Answer answer = std::move(answers[i]);
        if (answer.ok) {
            // A query with no matches also comes this way and leaves any_failed alone, so finding
            // nothing does not change the exit status.
            if (!emit(identify_lines(common.format, options.queries[i], answer.matches,
                                     answer.segments)))
                return false;
        } else {
            any_failed = true;
            if (!report_failure(common, options.queries[i], answer.error_kind, answer.error))
                return false;
        }
        return true;
    };
    warn_about_job_memory(common, count, true);
    run_batch(count, job_count(common), callbacks);
    bar.clear();
    // Said once after all queries, not once for each.
    report_skipped_tracks(common, index);
    return any_failed ? kExitSomeFailed : kExitOk;
}

std::vector<CommandRun> add_identify_command(CLI::App& app, CommandLine& line) {
    // Shared with both callbacks below, because CLI11 writes into these fields after this function
    // has returned.
    auto options = std::make_shared<IdentifyOptions>();
    CLI::App* command = app.add_subcommand("identify", command_summary("identify"));
    command->add_option("DB", options->database, "The index file")->required();
    command->add_option("QUERY", options->queries, "Audio files ('-': standard input)")->required();
    // Values outside 1 to 1000 are refused while parsing, so run_identify never sees a top of 0.
    command->add_option("-k,--top", options->top, "Matches reported per query")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    add_common(command, line, true);
    add_cut(command, options->cut);
    // The flag is true for commands whose run callback dereferences the module, as this one does.
    CommandRun run{command, true, nullptr, nullptr};
    // All queries are checked together, since standard input can be read only once.
    run.usage_problem = [options] { return standard_input_conflict(options->queries, ""); };
    run.run = [options, &line](const Module* module) {
        return finish_output(run_identify(*module, line.common, *options));
    };
    return {run};
}

}  // namespace brivelstone::cli
