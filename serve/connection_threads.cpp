// SPDX-License-Identifier: Apache-2.0
#include "connection_threads.h"

#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace brivelstone::serve {

namespace {

// How long a thread without a connection waits for one before it ends.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);

}  // namespace

ConnectionThreads::~ConnectionThreads() {
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_ >= limit_) {
        queued_.notify_one();
        return;
    }
    ++threads_;
    // Detached: shutdown waits for every thread through threads_.
    std::thread([this] { work(); }).detach();
}

void ConnectionThreads::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_)
                break;
            ++idle_;
            const bool woken = queued_.wait_for(lock, kIdleThreadLife,
                                                [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woken)
                break;
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --threads_;
    // Under the lock: once shutdown sees no thread, none touches this object.
    ended_.notify_all();
}

void ConnectionThreads::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    queued_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0 && jobs_.empty(); });
}

unsigned long raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
        (void)::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace brivelstone::serve
