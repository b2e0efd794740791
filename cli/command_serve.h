// SPDX-License-Identifier: Apache-2.0
// brivelstone serve DB: the lookup service over one index, answering with
// the same decoding and the same JSON shapes as the program's commands.
#pragma once

#include <string>
#include <vector>

#include "command_options.h"
#include "service_options.h"

namespace brivelstone::cli {

// A server index's connections: as many as requests are answered at once
// unless given, and how long a request waits for one before its 503.
inline constexpr double kDefaultDatabaseWaitSeconds = 5;

struct ServeOptions {
    std::string database;
    serve::ServiceOptions service;
    unsigned database_connections = 0;  // 0: --max-in-flight
    double database_wait_seconds = kDefaultDatabaseWaitSeconds;
};

// The command, added to the program's parser.
std::vector<CommandRun> add_serve_command(CLI::App& app, CommandLine& line);
int run_serve(const Module& module, const ServeOptions& options);

}  // namespace brivelstone::cli
