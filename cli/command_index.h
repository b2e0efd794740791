// SPDX-License-Identifier: Apache-2.0
// brivelstone index add|remove|list|stats|prune|rebuild DB: building and inspecting an index.
#pragma once

#include <string>
#include <vector>

#include "command_options.h"

namespace brivelstone::cli {

// index and its commands, added to the program's parser (rebuild by
// add_index_rebuild_command).
std::vector<CommandRun> add_index_commands(CLI::App& app, CommandLine& line);
CommandRun add_index_rebuild_command(CLI::App& index, CommandLine& line);

int run_index_add(const Module& module, const MatchOptions& common, const IndexAddOptions& options);
int run_index_remove(const MatchOptions& common, const IndexRemoveOptions& options);
int run_index_list(const MatchOptions& common, const std::string& database);
int run_index_prune(const MatchOptions& common, const std::string& database, bool dry_run);
int run_index_stats(const MatchOptions& common, const std::string& database);
int run_index_rebuild(const Module& module, const MatchOptions& common,
                      const std::string& database);

}  // namespace brivelstone::cli
