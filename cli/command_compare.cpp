// SPDX-License-Identifier: Apache-2.0
// brivelstone compare A B: slides B (at every query phase) over A. The two
// are decoded and fingerprinted side by side when a processor is free.
#include "command_compare.h"

#include <brivelstone/match/compare.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "cli_options.h"
#include "command_output.h"
#include "command_table.h"
#include "input_list.h"
#include "job_count.h"
#include "match_output.h"

namespace brivelstone::cli {

// Both inputs are turned into features first, then compared once: the first phase of the reference
// against all phases of the query. Status 0 means the comparison was made and printed, whatever it
// found.
int run_compare(const Module& module, const MatchOptions& common, const CompareOptions& options) {
    MatchInput reference;
    const uint32_t reference_threads = stream_threads(common, 2, false);
    const uint32_t query_threads = stream_threads(common, 2, true);
    // Stays unjoinable when reference_threads is 0 or the thread cannot start; the join step below
    // picks its branch by that.
    std::thread beside;
    if (reference_threads > 0) {
        try {
            beside = std::thread([&] {
                reference =
                    features_of_input(module, options.reference, false, Cut{}, reference_threads);
            });
        } catch (const std::system_error&) {
            // No thread to spare after all: one after the other.
        }
    }
    // Runs on the calling thread while the reference may still be in work, so nothing may read
    // reference before the join. The cut applies to the query alone.
    MatchInput query = features_of_input(module, options.query, true, options.cut, query_threads);
    if (beside.joinable())
        beside.join();
    else
        reference = features_of_input(module, options.reference, false, Cut{});
    bool failed = false;
    // Both are checked before giving up, so two bad inputs are both named in one run, unless
    // report_failure returns false.
    for (const auto* input : {&reference, &query}) {
        if (!input->ok) {
            failed = true;
            if (!report_failure(common, input == &reference ? options.reference : options.query,
                                input->error_kind, input->error))
                return kExitSomeFailed;
        }
    }
    if (failed)
        return kExitSomeFailed;
    try {
        const match::Comparison comparison = match::compare(reference.phases.front(), query.phases);
        if (!emit(comparison_line(common.format, options.reference, options.query, comparison)))
            return kExitSomeFailed;
    } catch (const std::exception& error) {
        // An error here concerns the pair, but it is reported under the query's path.
        report_failure(common, options.query, kit::error_kind_of(std::current_exception()),
                       error.what());
        return kExitSomeFailed;
    }
    return kExitOk;
}

std::vector<CommandRun> add_compare_command(CLI::App& app, CommandLine& line) {
    // CLI11 fills these fields while parsing, after this function has returned, so the callbacks
    // share ownership of them.
    auto options = std::make_shared<CompareOptions>();
    CLI::App* command = app.add_subcommand("compare", command_summary("compare"));
    command->add_option("A", options->reference, "The reference recording")->required();
    command
        ->add_option("B", options->query,
                     "The recording compared with it ('-': "
                     "standard input)")
        ->required();
    add_common(command, line, false);
    add_cut(command, options->cut);
    CommandRun run{command, true, nullptr, nullptr};
    run.usage_problem = [options] {
        return standard_input_conflict({options->reference, options->query}, "");
    };
    // line is held by reference and read only when the command runs, so it must outlive this
    // callback.
    run.run = [options, &line](const Module* module) {
        return finish_output(run_compare(*module, line.common, *options));
    };
    return {run};
}

}  // namespace brivelstone::cli
