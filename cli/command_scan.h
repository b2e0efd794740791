// SPDX-License-Identifier: Apache-2.0
// brivelstone scan DB RECORDING...: the timeline of long recordings.
#pragma once

#include <vector>

#include "command_options.h"

namespace brivelstone::cli {

// The command, added to the program's parser.
std::vector<CommandRun> add_scan_command(CLI::App& app, CommandLine& line);
int run_scan(const Module& module, const MatchOptions& common, const ScanOptions& options);

}  // namespace brivelstone::cli
