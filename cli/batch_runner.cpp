// SPDX-License-Identifier: Apache-2.0
#include "batch_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "worker_threads.h"

namespace brivelstone::cli {

bool run_batch(size_t count, unsigned jobs, const BatchCallbacks& callbacks,
               std::chrono::milliseconds tick) {
    const size_t workers = std::clamp<size_t>(jobs, 1, std::max<size_t>(count, 1));
    // Without progress to show, the calling thread only waits for the end and
    // whichever worker finishes the job next in line delivers it: waking the
    // calling thread for every outcome cost a switch of processor each time,
    // and at the end of a batch all of them came late.
    const bool workers_deliver = !callbacks.progress;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> done(count, 0);
    size_t done_count = 0;
    size_t delivered = 0;     // outcomes handed back so far, all in order
    bool delivering = false;  // a worker is in callbacks.deliver
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    // The threads start while `prepare` runs and wait for it: starting 15 of
    // them one after another took half a millisecond.
    std::condition_variable released_changed;
    bool released = !callbacks.prepare;

    // Called with `lock` held; delivers what is next in line, one at a time.
    auto deliver_ready = [&](std::unique_lock<std::mutex>& lock) {
        while (!delivering && !stopped && delivered < count && done[delivered] != 0) {
            delivering = true;
            const size_t index = delivered;
            lock.unlock();
            const bool written = callbacks.deliver(index);
            lock.lock();
            delivering = false;
            if (!written) {
                stopped = true;
                break;
            }
            ++delivered;
        }
    };

    auto worker = [&](size_t) {
        if (callbacks.prepare) {
            std::unique_lock<std::mutex> lock(mutex);
            released_changed.wait(lock, [&] { return released; });
        }
        for (size_t index = next++; index < count && !stopped; index = next++) {
            callbacks.work(index);
            bool wake = true;
            {
                std::unique_lock<std::mutex> lock(mutex);
                done[index] = 1;
                ++done_count;
                if (workers_deliver) {
                    deliver_ready(lock);
                    wake = delivered == count || stopped;
                }
            }
            if (wake)
                changed.notify_one();
        }
    };

    // Starting them overlaps `prepare`; a thread the system refuses leaves
    // the work to the others.
    std::optional<WorkerThreads> threads;
    threads.emplace(workers, worker);
    if (callbacks.prepare) {
        const bool ready = callbacks.prepare();
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            if (!ready)
                stopped = true;
        }
        released_changed.notify_all();
    }

    if (workers_deliver && !stopped) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return delivered == count || stopped; });
    }
    size_t reported = 0;
    while (!workers_deliver && delivered < count && !stopped) {
        size_t finished = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, tick, [&] { return done[delivered] != 0; });
            finished = done_count;
        }
        // Also on a mere tick, so elapsed and remaining time move on.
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
    if (!workers_deliver && reported < count && !stopped)
        callbacks.progress(count);
    threads.reset();
    return !stopped;
}

}  // namespace brivelstone::cli
