// SPDX-License-Identifier: Apache-2.0
// The check a batch makes before it starts: its jobs at once, each holding
// about so many bytes, against the memory the machine still has available.
#pragma once

#include <cstdint>

namespace brivelstone::cli {

// Bytes of memory still available to new work, from /proc/meminfo; 0 unknown.
uint64_t available_memory();

// A warning on standard error when `jobs` jobs of about `per_job` bytes each
// may need more than is available, naming the --jobs that would fit;
// nothing when they fit or the figures are unknown (0).
void warn_about_memory(unsigned jobs, uint64_t per_job);

}  // namespace brivelstone::cli
