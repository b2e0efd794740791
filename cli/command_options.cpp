// SPDX-License-Identifier: Apache-2.0
#include "command_options.h"

#include <CLI/CLI.hpp>
#include <limits>

#include "brivelstone/kit/cut_seconds.h"

namespace brivelstone::cli {
namespace {

// Puts the shared options on a subcommand and has CLI11 write what it parses straight into the
// caller's CommandLine and Cut, which must therefore outlive the parse. The format lands in
// line.format as checked text, not in common.format. Cut values are parsed twice: a validator
// turns a bad one into a usage message, then the option's callback stores the number.
const char* const kExitFooter =
    R"(Exit status: 0 every query or file was answered ("no match" is an answer),
1 some failed (one line each on standard error) or the index could not be
used, 2 usage error.)";

// No bound but the type's: a run starts no more jobs than it has inputs, and
// jobs beyond the memory there is are warned about (memory_guard.h).
constexpr unsigned kMaxJobs = std::numeric_limits<unsigned>::max();

// The reason parse_cut_seconds gives, as CLI11 reports a failed check.
CLI::Validator cut_seconds(bool zero_allowed) {
    return CLI::Validator(
        [zero_allowed](const std::string& text) -> std::string {
            // Called only for its exception; the number is dropped here and parsed again by the
            // option's callback.
            try {
                kit::parse_cut_seconds(text, zero_allowed);
                return "";
            } catch (const std::invalid_argument& error) {
                return error.what();
            }
        },
        "SECONDS");
}

}  // namespace

void add_common(CLI::App* command, CommandLine& line, bool jobs) {
    command->add_option("--module", line.common.module_path, "The module to load")
        ->type_name("PATH");
    command->add_option("-f,--format", line.format, "Output format: text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    // Without this option jobs keeps its default 0, one per core. The range starts at 1, so a
    // typed 0 is refused.
    if (jobs)
        command
            ->add_option("-j,--jobs", line.common.jobs,
                         "Inputs analysed at a time (default: one per core this process may use)")
            ->check(CLI::Range(1u, kMaxJobs));
    command->add_flag("-q,--quiet", line.common.quiet,
                      "No progress bar and no per-file error lines");
    command->footer(kExitFooter);
}

void add_cut(CLI::App* command, Cut& cut) {
    command
        ->add_option_function<std::string>(
            "--start",
            [&cut](const std::string& text) {
                // The zero rule must match the check below, or text that passed the check could
                // throw here. A start may be 0, a duration may not.
                cut.start_seconds = kit::parse_cut_seconds(text, true);
            },
            "Seconds to skip at the start of a query")
        ->check(cut_seconds(true));
    command
        ->add_option_function<std::string>(
            "--duration",
            [&cut](const std::string& text) {
                cut.duration_seconds = kit::parse_cut_seconds(text, false);
            },
            "Seconds of the query to use")
        ->check(cut_seconds(false));
}

}  // namespace brivelstone::cli
