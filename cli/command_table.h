// SPDX-License-Identifier: Apache-2.0
// The program's commands, listed once: their names and summaries serve every
// help text (and so the man pages and the completion, which read it), and
// the matching commands' parser is built from the same list.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace brivelstone::cli {

// One command of the program and its one-line summary.
struct CommandSummary {
    const char* name;
    const char* summary;
};

// Every command, in the order help lists them: fingerprint and info first,
// then the matching commands.
std::span<const CommandSummary> command_table();
// The matching commands alone (those run_match_command parses).
std::span<const CommandSummary> match_command_summaries();
// The summary of the command `name`; "" for none.
const char* command_summary(const std::string& name);

// Runs the matching command that argv names; nothing when argv names none of
// them (the program's other commands then take over).
std::optional<int> run_match_command(int argc, const char* const* argv,
                                     const std::string& default_module_path);

}  // namespace brivelstone::cli
