// SPDX-License-Identifier: Apache-2.0
// brivelstone serve DB: the lookup service over one index, answering with
// the same decoding and the same JSON shapes as the program's commands.
#pragma once

#include <string>

#include "match_commands.h"
#include "service_options.h"

namespace brivelstone::cli {

struct ServeOptions {
    std::string database;
    serve::ServiceOptions service;
};

int run_serve(const Module& module, const ServeOptions& options);

}  // namespace brivelstone::cli
