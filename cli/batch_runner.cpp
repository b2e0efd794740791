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
namespace {

// One batch's shared state: which jobs are done, how far delivery got.
class BatchRun {
public:
    BatchRun(size_t count, const BatchCallbacks& callbacks)
        : count_(count),
          callbacks_(callbacks),
          // Without progress to show, the calling thread only waits for the
          // end and whichever worker finishes the job next in line delivers
          // it: waking the calling thread for every outcome cost a switch of
          // processor each time, and at the end of a batch all of them came
          // late.
          workers_deliver_(!callbacks.progress),
          done_(count, 0),
          released_(!callbacks.prepare) {}

    // One worker thread: takes the next job until none is left or the batch stopped.
    void work() {
        if (callbacks_.prepare) {
            std::unique_lock<std::mutex> lock(mutex_);
            released_changed_.wait(lock, [&] { return released_; });
        }
        for (size_t index = next_++; index < count_ && !stopped_; index = next_++) {
            callbacks_.work(index);
            bool wake = true;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                done_[index] = 1;
                ++done_count_;
                if (workers_deliver_) {
                    deliver_ready(lock);
                    wake = delivered_ == count_ || stopped_;
                }
            }
            if (wake)
                changed_.notify_one();
        }
    }

    // On the calling thread, while the workers start: runs `prepare` and
    // lets them go (or stops the batch).
    void prepare() {
        if (!callbacks_.prepare)
            return;
        const bool ready = callbacks_.prepare();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
            if (!ready)
                stopped_ = true;
        }
        released_changed_.notify_all();
    }

    // On the calling thread: until every job is delivered or the batch stopped.
    void wait(std::chrono::milliseconds tick) {
        if (workers_deliver_) {
            if (stopped_)
                return;
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return delivered_ == count_ || stopped_; });
            return;
        }
        size_t reported = 0;
        while (delivered_ < count_ && !stopped_) {
            size_t finished = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, tick, [&] { return done_[delivered_] != 0; });
                finished = done_count_;
            }
            // Also on a mere tick, so elapsed and remaining time move on.
            callbacks_.progress(finished);
            reported = finished;
            deliver_done();
        }
        // The last jobs may end while earlier ones are being delivered,
        // unseen by any wait above: the last report still says that all are
        // done.
        if (reported < count_ && !stopped_)
            callbacks_.progress(count_);
    }

    bool stopped() const { return stopped_; }

private:
    // Called by a worker with `lock` held; delivers what is next in line,
    // one at a time.
    void deliver_ready(std::unique_lock<std::mutex>& lock) {
        while (!delivering_ && !stopped_ && delivered_ < count_ && done_[delivered_] != 0) {
            delivering_ = true;
            const size_t index = delivered_;
            lock.unlock();
            const bool written = callbacks_.deliver(index);
            lock.lock();
            delivering_ = false;
            if (!written) {
                stopped_ = true;
                break;
            }
            ++delivered_;
        }
    }

    // On the calling thread: delivers the done jobs next in line.
    void deliver_done() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (delivered_ == count_ || done_[delivered_] == 0)
                    break;
            }
            if (!callbacks_.deliver(delivered_)) {
                stopped_ = true;
                break;
            }
            ++delivered_;
        }
    }

    const size_t count_;
    const BatchCallbacks& callbacks_;
    const bool workers_deliver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> done_;
    size_t done_count_ = 0;
    size_t delivered_ = 0;     // outcomes handed back so far, all in order
    bool delivering_ = false;  // a worker is in callbacks.deliver
    std::atomic<size_t> next_{0};
    std::atomic<bool> stopped_{false};
    // The threads start while `prepare` runs and wait for it: starting 15 of
    // them one after another took half a millisecond.
    std::condition_variable released_changed_;
    bool released_;
};

}  // namespace

bool run_batch(size_t count, unsigned jobs, const BatchCallbacks& callbacks,
               std::chrono::milliseconds tick) {
    const size_t workers = std::clamp<size_t>(jobs, 1, std::max<size_t>(count, 1));
    BatchRun run(count, callbacks);
    // Starting them overlaps `prepare`; a thread the system refuses leaves
    // the work to the others.
    std::optional<WorkerThreads> threads;
    threads.emplace(workers, [&](size_t) { run.work(); });
    run.prepare();
    run.wait(tick);
    threads.reset();
    return !run.stopped();
}

}  // namespace brivelstone::cli
