// SPDX-License-Identifier: Apache-2.0
// The batch runner hands outcomes back in input order whatever the number of
// threads and however long each job takes.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch_runner.h"
#include "job_count.h"
#include "progress_bar.h"
#include "worker_threads.h"

namespace {

using namespace brivelstone::cli;
using namespace brivelstone::kit;

// With a progress callback outcomes are delivered on the calling thread;
// without one by the workers themselves: in order and one at a time either way.
TEST(BatchRunner, DeliversInInputOrderWithEveryJobCount) {
    for (const bool with_progress : {true, false}) {
        for (const unsigned jobs : {1u, 2u, 8u, 64u}) {
            SCOPED_TRACE(std::string(with_progress ? "progress, " : "no progress, ") +
                         std::to_string(jobs) + " jobs");
            constexpr size_t kCount = 40;
            std::vector<int> results(kCount, -1);
            std::vector<size_t> delivered;
            std::atomic<int> running{0};
            std::atomic<int> most_running{0};
            std::atomic<int> delivering{0};
            size_t last_progress = 0;
            const std::thread::id caller = std::this_thread::get_id();
            BatchCallbacks callbacks;
            callbacks.work = [&](size_t index) {
                const int now = ++running;
                int seen = most_running.load();
                while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
                }
                // Later inputs finish first, so order must come from the runner.
                std::this_thread::sleep_for(std::chrono::microseconds((kCount - index) * 50));
                results[index] = static_cast<int>(index * 3);
                --running;
            };
            callbacks.deliver = [&](size_t index) {
                EXPECT_EQ(++delivering, 1) << "two deliveries at once";
                EXPECT_EQ(results[index], static_cast<int>(index * 3)) << "delivered before done";
                EXPECT_EQ(std::this_thread::get_id() == caller, with_progress);
                delivered.push_back(index);
                std::this_thread::sleep_for(std::chrono::microseconds(30));
                --delivering;
                return true;
            };
            if (with_progress) {
                callbacks.progress = [&](size_t done) {
                    EXPECT_GE(done, last_progress);
                    last_progress = done;
                };
            }
            EXPECT_TRUE(run_batch(kCount, jobs, callbacks, std::chrono::milliseconds(1)));
            ASSERT_EQ(delivered.size(), kCount);
            for (size_t i = 0; i < kCount; ++i)
                EXPECT_EQ(delivered[i], i);
            EXPECT_LE(most_running.load(), static_cast<int>(jobs));
            if (jobs == 1) {
                EXPECT_EQ(most_running.load(), 1);
            }
        }
    }
}

TEST(BatchRunner, ProgressReachesTheTotalWhenTheLastJobsFinishTogether) {
    // Job 1 ends while job 0 is being delivered, so no wait of the runner
    // sees it finish: the last report must still say 2 of 2.
    std::atomic<bool> delivering{false};
    std::vector<size_t> reports;
    BatchCallbacks callbacks;
    callbacks.work = [&](size_t index) {
        while (index == 1 && !delivering.load()) {
            std::this_thread::yield();
        }
    };
    callbacks.deliver = [&](size_t index) {
        if (index == 0) {
            delivering = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    callbacks.progress = [&](size_t done) { reports.push_back(done); };
    run_batch(2, 2, callbacks, std::chrono::milliseconds(1000));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 2u);
}

TEST(BatchRunner, NothingToDo) {
    BatchCallbacks callbacks;
    callbacks.work = [](size_t) { ADD_FAILURE(); };
    callbacks.deliver = [](size_t) {
        ADD_FAILURE();
        return true;
    };
    EXPECT_TRUE(run_batch(0, 4, callbacks));
}

// A failed write of a result stops the batch: no job starts after it, and
// nothing more is delivered.
TEST(BatchRunner, ADeliveryThatFailsStopsTheBatch) {
    for (const bool with_progress : {true, false}) {
        for (const unsigned jobs : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(jobs) + (with_progress ? " jobs, progress" : " jobs"));
            std::atomic<size_t> started{0};
            std::vector<size_t> delivered;
            BatchCallbacks callbacks;
            callbacks.work = [&](size_t) {
                ++started;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            };
            callbacks.deliver = [&](size_t index) {
                delivered.push_back(index);
                return index < 2;
            };
            if (with_progress)
                callbacks.progress = [](size_t) {};
            EXPECT_FALSE(run_batch(1000, jobs, callbacks, std::chrono::milliseconds(1)));
            EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2}));
            EXPECT_LT(started.load(), 1000u);
        }
    }
}

// Every thread asked for takes part: the first jobs all wait until as many
// run at once as there are threads (a bound of seconds only ends the wait
// if one is missing).
TEST(BatchRunner, AsManyJobsRunAtOnceAsThreadsWereAskedFor) {
    for (const bool with_prepare : {false, true}) {
        constexpr unsigned kJobs = 8;
        std::atomic<unsigned> running{0};
        std::atomic<unsigned> most_running{0};
        BatchCallbacks callbacks;
        callbacks.work = [&](size_t index) {
            const unsigned now = ++running;
            unsigned seen = most_running.load();
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
            }
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (index < kJobs && most_running.load() < kJobs &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::yield();
            }
            --running;
        };
        callbacks.deliver = [](size_t) { return true; };
        if (with_prepare)
            callbacks.prepare = [] { return true; };
        EXPECT_TRUE(run_batch(2 * kJobs, kJobs, callbacks));
        EXPECT_EQ(most_running.load(), kJobs) << (with_prepare ? "with prepare" : "");
    }
}

// The threads are started before prepare runs, and no job begins before it
// has returned; when it refuses, no job runs at all.
TEST(BatchRunner, PrepareRunsBeforeAnyJobAndCanCancelTheBatch) {
    for (const bool ready : {true, false}) {
        for (const bool with_progress : {true, false}) {
            SCOPED_TRACE(std::string(ready ? "ready" : "refused") +
                         (with_progress ? ", progress" : ""));
            bool prepared = false;  // written by prepare, read by every job
            std::atomic<size_t> worked{0};
            std::vector<size_t> delivered;
            BatchCallbacks callbacks;
            callbacks.prepare = [&] {
                // Long enough for started threads to reach their first job.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                prepared = true;
                return ready;
            };
            callbacks.work = [&](size_t) {
                EXPECT_TRUE(prepared) << "a job began before prepare returned";
                ++worked;
            };
            callbacks.deliver = [&](size_t index) {
                delivered.push_back(index);
                return true;
            };
            if (with_progress)
                callbacks.progress = [](size_t) {};
            EXPECT_EQ(run_batch(20, 4, callbacks, std::chrono::milliseconds(1)), ready);
            EXPECT_TRUE(prepared);
            EXPECT_EQ(worked.load(), ready ? 20u : 0u);
            EXPECT_EQ(delivered.size(), ready ? 20u : 0u);
        }
    }
}

TEST(ProgressBar, ShowsFilesElapsedAndRemaining) {
    EXPECT_EQ(ProgressBar::render(0, 4, 0.4, 8), "[        ] 0/4 files  0:00 elapsed");
    EXPECT_EQ(ProgressBar::render(1, 4, 10.0, 8), "[##      ] 1/4 files  0:10 elapsed  0:30 left");
    EXPECT_EQ(ProgressBar::render(4, 4, 75.0, 8), "[########] 4/4 files  1:15 elapsed");
    EXPECT_EQ(ProgressBar::render(1, 2, 3700.0, 4),
              "[##  ] 1/2 files  1:01:40 elapsed  1:01:40 left");
    // Seconds of audio scanned, for one long recording.
    EXPECT_EQ(ProgressBar::render(900, 3600, 1.5, 8, "s"),
              "[##      ] 900/3600 s  0:01 elapsed  0:05 left");
}

// The default number of jobs follows the processors this process may use
// (taskset), not the machine's count: for fingerprint and for the matching
// commands (index add, identify, dedup, index rebuild) alike.
TEST(BatchRunner, DefaultJobsFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned jobs = brivelstone::cli::default_jobs();
    const unsigned match_jobs = brivelstone::cli::job_count(brivelstone::cli::MatchOptions{});
    brivelstone::cli::MatchOptions given;
    given.jobs = 3;
    const unsigned given_jobs = brivelstone::cli::job_count(given);
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(jobs, 1u);
    EXPECT_EQ(match_jobs, 1u);
    EXPECT_EQ(given_jobs, 3u);
    EXPECT_EQ(brivelstone::cli::default_jobs(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
