// SPDX-License-Identifier: Apache-2.0
// The threads that serve connections. The HTTP library gives each
// connection a thread for as long as it lasts, idle time included, so with
// a fixed pool a handful of clients that connect and send nothing stalled
// every other client for the idle timeout. Here a thread is started for a
// connection when none is free, up to a limit far above the requests
// answered at once (that limit is the router's), and a thread left idle
// for a while ends.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace brivelstone::serve {

class ConnectionThreads final : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(unsigned limit) : limit_(limit < 1 ? 1 : limit) {}
    ~ConnectionThreads() override;
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs what is queued, then returns once every thread has ended.
    void shutdown() override;

private:
    void work();

    const unsigned limit_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> jobs_;
    unsigned threads_ = 0;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

// Raises the limit on open files to the hard limit, so that many idle
// connections are refused by the limits of the service rather than by
// accept() failing; the new soft limit.
unsigned long raise_open_file_limit();

}  // namespace brivelstone::serve
