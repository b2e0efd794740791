// SPDX-License-Identifier: Apache-2.0
// How many inputs a matching command analyses at a time, and the threads
// each of them feeds its generators on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command_options.h"

namespace brivelstone::cli {

// --jobs, else one per core this process may run on.
unsigned job_count(const MatchOptions& common);
// Threads of its own each of `count` inputs' feature streams may take
// (features_of_input): the processors a batch of job_count jobs leaves
// idle, so a single query runs its phases side by side and a reference is
// fingerprinted while the next piece of it is read; none when every
// processor runs a job.
uint32_t stream_threads(const MatchOptions& common, size_t count, bool query);
// Before a batch of `count` inputs: the memory warning when job_count jobs
// of features_of_input (queries or not) may not fit; nothing with --quiet.
void warn_about_job_memory(const MatchOptions& common, size_t count, bool query);

}  // namespace brivelstone::cli
