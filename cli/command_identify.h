// SPDX-License-Identifier: Apache-2.0
// brivelstone identify DB QUERY...: the tracks of an index each query holds.
#pragma once

#include <vector>

#include "command_options.h"

namespace brivelstone::cli {

// The command, added to the program's parser.
std::vector<CommandRun> add_identify_command(CLI::App& app, CommandLine& line);
int run_identify(const Module& module, const MatchOptions& common, const IdentifyOptions& options);

}  // namespace brivelstone::cli
