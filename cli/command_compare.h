// SPDX-License-Identifier: Apache-2.0
// brivelstone compare A B: are two recordings the same music, and where B lies in A.
#pragma once

#include <vector>

#include "command_options.h"

namespace brivelstone::cli {

// The command, added to the program's parser.
std::vector<CommandRun> add_compare_command(CLI::App& app, CommandLine& line);
int run_compare(const Module& module, const MatchOptions& common, const CompareOptions& options);

}  // namespace brivelstone::cli
