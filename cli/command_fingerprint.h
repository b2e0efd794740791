// SPDX-License-Identifier: Apache-2.0
// `brivelstone fingerprint`: the settings tried once, the inputs expanded,
// one job per input on a pool of threads, every outcome written in input order.
#pragma once

#include "cli_options.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::cli {

// The exit status (kExitOk, kExitSomeFailed, kExitUsage).
int run_fingerprint(const Module& module, const Options& options);

}  // namespace brivelstone::cli
