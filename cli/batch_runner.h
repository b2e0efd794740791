// SPDX-License-Identifier: Apache-2.0
// Runs one job per input on a pool of threads and hands the outcomes back in
// input order as soon as each one is next in line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace brivelstone::cli {

struct BatchCallbacks {
    // Runs on a worker thread; must not throw.
    std::function<void(size_t index)> work;
    // Runs in input order, one call at a time, once work(index) is done;
    // false stops the batch (no further job starts, none is delivered). With
    // a progress callback it runs on the calling thread; without one, on the
    // worker that finished this job or a later one.
    std::function<bool(size_t index)> deliver;
    // Optional; runs on the calling thread after every completion and every `tick`.
    std::function<void(size_t done)> progress;
    // Optional; runs on the calling thread once the worker threads are
    // started and before any job: false ends the batch with no job run.
    std::function<bool()> prepare;
};

// True when every job was delivered, false when deliver or prepare stopped the batch.
bool run_batch(size_t count, unsigned jobs, const BatchCallbacks& callbacks,
               std::chrono::milliseconds tick = std::chrono::milliseconds(200));

}  // namespace brivelstone::cli
