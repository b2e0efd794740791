// SPDX-License-Identifier: Apache-2.0
// Runs one job per input on a pool of threads and hands the outcomes back in
// input order, on the calling thread, as soon as each one is next in line.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace brivelstone::cli {

struct BatchCallbacks {
    // Runs on a worker thread; must not throw.
    std::function<void(size_t index)> work;
    // Runs on the calling thread, in input order, once work(index) is done;
    // false stops the batch (no further job starts, none is delivered).
    std::function<bool(size_t index)> deliver;
    // Runs on the calling thread after every completion and every `tick`.
    std::function<void(size_t done)> progress;
};

// True when every job was delivered, false when deliver stopped the batch.
bool run_batch(size_t count, unsigned jobs, const BatchCallbacks& callbacks,
               std::chrono::milliseconds tick = std::chrono::milliseconds(200));

}  // namespace brivelstone::cli
