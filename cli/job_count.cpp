// SPDX-License-Identifier: Apache-2.0
#include "job_count.h"

#include <brivelstone/match/fingerprinter.h>

#include <algorithm>

#include "match_input.h"
#include "memory_guard.h"
#include "worker_threads.h"

namespace brivelstone::cli {

// Shares the processors between the jobs of a batch and the threads inside each job; the thread
// count and the memory warning both start from this number.
unsigned job_count(const MatchOptions& common) {
    return common.jobs != 0 ? common.jobs : default_jobs();
}

uint32_t stream_threads(const MatchOptions& common, size_t count, bool query) {
    const size_t jobs = std::clamp<size_t>(count, 1, std::max(job_count(common), 1u));
    // With 8 processors and 2 jobs the share is 4: a query takes up to 4 threads, a reference 1.
    const size_t idle = default_jobs() / jobs;
    if (idle < 2)
        return 0;
    return static_cast<uint32_t>(query ? std::min<size_t>(idle, match::kPhaseCount) : 1);
}

void warn_about_job_memory(const MatchOptions& common, size_t count, bool query) {
    if (!common.quiet) {
        warn_about_memory(static_cast<unsigned>(std::min<size_t>(job_count(common), count)),
                          estimated_match_job_bytes(query));
    }
}

}  // namespace brivelstone::cli
