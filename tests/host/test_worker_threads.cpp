// SPDX-License-Identifier: Apache-2.0
// Worker threads: every share runs once on a thread of its own, and a thread
// bound to a processor to start with may run on any the process may use.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "worker_threads.h"

namespace {

using brivelstone::cli::processors_after;
using brivelstone::cli::WorkerThreads;

TEST(WorkerThreads, EveryShareRunsOnceEachOnAThreadOfItsOwnAllAtOnce) {
    cpu_set_t process;
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    // More threads than processors too: they then share processors.
    for (const size_t count : {size_t{1}, size_t{2}, size_t{15}, size_t{64}}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        std::vector<std::atomic<int>> runs(count);
        std::atomic<size_t> running{0};
        std::atomic<size_t> bound_afterwards{0};
        std::mutex mutex;
        std::set<std::thread::id> threads;
        {
            WorkerThreads workers(count, [&](size_t index) {
                ++runs[index];
                cpu_set_t mine;
                if (sched_getaffinity(0, sizeof mine, &mine) != 0 || !CPU_EQUAL(&mine, &process))
                    ++bound_afterwards;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // Each waits for all: a share that never ran would hold
                // them until the bound.
                ++running;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (running.load() < count && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::yield();
            });
        }
        for (size_t k = 0; k < count; ++k)
            EXPECT_EQ(runs[k].load(), 1) << "share " << k;
        EXPECT_EQ(running.load(), count);
        EXPECT_EQ(threads.size(), count);
        EXPECT_EQ(bound_afterwards.load(), 0u) << "a thread stayed bound to its first processor";
    }
}

TEST(WorkerThreads, ProcessorsFollowTheCallersOwnWhichComesLast) {
    const std::vector<int> allowed = {0, 2, 3, 7};
    EXPECT_EQ(processors_after(allowed, 2), (std::vector<int>{3, 7, 0, 2}));
    EXPECT_EQ(processors_after(allowed, 7), (std::vector<int>{0, 2, 3, 7}));
    EXPECT_EQ(processors_after(allowed, 0), (std::vector<int>{2, 3, 7, 0}));
    // Not among them (the caller moved since): after the next lower one.
    EXPECT_EQ(processors_after(allowed, 5), (std::vector<int>{7, 0, 2, 3}));
    EXPECT_EQ(processors_after(allowed, -1), allowed);
}

}  // namespace
