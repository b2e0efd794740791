// SPDX-License-Identifier: Apache-2.0
// A set of threads started as fast as the system allows, each on a processor
// of its own. Started one after another by one thread, 15 threads took
// 1-2 ms, and the starting thread, held up by the first threads' page faults
// (each new stack is a mapping of its own), was sometimes not run again for a
// scheduler tick (4 ms) or two. Left to itself the system may also put every
// new thread on the processor of the thread that starts it and spread them
// only at its next balancing tick. So the stacks are mapped once for all, the
// threads start each other in a tree (four starts one after another for 15)
// and each is bound to its processor until it has started its share.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace brivelstone::cli {

// Workers when --jobs is not given, for every command: the processors this
// process may run on (taskset), not the machine's count.
unsigned default_jobs();

class WorkerThreads {
public:
    // Runs body(k) on thread k for k in [0, count), thread k beginning on the
    // k-th processor this process may use after the calling thread's (the
    // caller's own last). A thread the system refuses is left out with the
    // threads it would have started; throws std::system_error when not even
    // thread 0 starts. `body` must not throw.
    WorkerThreads(size_t count, std::function<void(size_t)> body);
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // Waits for every thread to end.
    ~WorkerThreads();

    struct Shared;

private:
    std::unique_ptr<Shared> shared_;
};

// The processors of the affinity mask, the one after `current` first and
// `current` last (all of them in order when `current` is not among them).
std::vector<int> processors_after(const std::vector<int>& allowed, int current);

}  // namespace brivelstone::cli
