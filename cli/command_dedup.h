// SPDX-License-Identifier: Apache-2.0
// brivelstone dedup DB | FILES...: groups of recordings of the same music.
#pragma once

#include <vector>

#include "command_options.h"

namespace brivelstone::cli {

// The command, added to the program's parser.
std::vector<CommandRun> add_dedup_command(CLI::App& app, CommandLine& line);
int run_dedup(const Module& module, const MatchOptions& common, const DedupOptions& options);

}  // namespace brivelstone::cli
