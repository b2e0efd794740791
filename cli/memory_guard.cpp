// SPDX-License-Identifier: Apache-2.0
#include "memory_guard.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "output_stream.h"

namespace brivelstone::cli {

// Reads the kernel's memory figures and sets them against what a batch would need, which leads to
// a printed message at most. Zero doubles as "unknown", so an unreadable file or a missing entry
// silences the check.
uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:")
            return kib * 1024;
    }
    return 0;
}

void warn_about_memory(unsigned jobs, uint64_t per_job) {
    if (per_job == 0)
        return;
    const uint64_t available = available_memory();
    if (available == 0 || per_job * jobs <= available)
        return;
    // Whole jobs only: 1000 MB available at 300 MB each gives 3. A quotient of 0 is raised to 1.
    const uint64_t fit = std::max<uint64_t>(1, available / per_job);
    print_message("warning: " + std::to_string(jobs) + " jobs with these settings may need about " +
                  std::to_string(per_job * jobs >> 20) + " MB, more than the " +
                  std::to_string(available >> 20) + " MB available; --jobs " + std::to_string(fit) +
                  " would fit");
}

}  // namespace brivelstone::cli
