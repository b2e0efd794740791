// SPDX-License-Identifier: Apache-2.0
#include "batch_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace brivelstone::cli {

bool run_batch(size_t count, unsigned jobs, const BatchCallbacks& callbacks,
               std::chrono::milliseconds tick) {
    const size_t workers = std::clamp<size_t>(jobs, 1, std::max<size_t>(count, 1));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> done(count, 0);
    size_t done_count = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};

    auto worker = [&] {
        for (size_t index = next++; index < count && !stopped; index = next++) {
            callbacks.work(index);
            {
                std::lock_guard<std::mutex> lock(mutex);
                done[index] = 1;
                ++done_count;
            }
            changed.notify_one();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (size_t i = 0; i < workers; ++i)
        threads.emplace_back(worker);

    size_t delivered = 0;
    size_t reported = 0;
    while (delivered < count && !stopped) {
        size_t finished = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, tick, [&] { return done[delivered] != 0; });
            finished = done_count;
        }
        // Also on a mere tick, so elapsed and remaining time move on.
        if (callbacks.progress)
            callbacks.progress(finished);
        reported = finished;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (delivered == count || done[delivered] == 0)
                    break;
            }
            if (!callbacks.deliver(delivered)) {
                stopped = true;
                break;
            }
            ++delivered;
        }
    }
    // The last jobs may end while earlier ones are being delivered, unseen by
    // any wait above: the last report still says that all are done.
    if (callbacks.progress && reported < count && !stopped)
        callbacks.progress(count);
    for (std::thread& thread : threads)
        thread.join();
    return !stopped;
}

}  // namespace brivelstone::cli
