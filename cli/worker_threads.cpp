// SPDX-License-Identifier: Apache-2.0
#include "worker_threads.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace brivelstone::cli {
namespace {

struct Start {
    WorkerThreads::Shared* shared;
    size_t index;
    size_t span;  // thread `index` starts threads index + span/2, + span/4, ... below count
};

}  // namespace

// Everything the threads share, made before the first starts: a start
// needs no allocation beyond the system's own.
struct WorkerThreads::Shared {
    std::function<void(size_t)> body;
    size_t count = 0;
    std::vector<int> processors;  // empty: the system places every thread
    cpu_set_t allowed;
    // One mapping for every stack, each above a guard page; null when it
    // could not be made (every thread then gets a stack of the system's).
    char* stacks = nullptr;
    size_t stack_bytes = 0;
    size_t guard_bytes = 0;
    std::vector<Start> starts;
    std::vector<pthread_t> handles;  // each written by the thread that starts it
};

namespace {

using Shared = WorkerThreads::Shared;

size_t default_stack_bytes() {
    pthread_attr_t defaults;
    size_t bytes = 0;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &bytes);
        pthread_attr_destroy(&defaults);
    }
    constexpr size_t kFallbackStackBytes = size_t{8} << 20;
    return bytes != 0 ? bytes : kFallbackStackBytes;
}

void map_stacks(Shared& shared) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    shared.guard_bytes = page;
    shared.stack_bytes = (default_stack_bytes() + page - 1) / page * page;
    const size_t slot = shared.guard_bytes + shared.stack_bytes;
    if (shared.count > SIZE_MAX / slot)
        return;
    void* region = mmap(nullptr, shared.count * slot, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (region == MAP_FAILED)
        return;
    shared.stacks = static_cast<char*>(region);
    for (size_t k = 0; k < shared.count; ++k) {
        if (mprotect(shared.stacks + k * slot, shared.guard_bytes, PROT_NONE) != 0) {
            munmap(region, shared.count * slot);
            shared.stacks = nullptr;
            return;
        }
    }
}

void* run_thread(void* argument);

// Starts thread `index`; 0 or the error.
int start_thread(Shared& shared, size_t index, size_t span) {
    Start* start = &shared.starts[index];
    *start = Start{&shared, index, span};
    pthread_t& handle = shared.handles[index];
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return EAGAIN;
    if (shared.stacks != nullptr) {
        char* slot = shared.stacks + index * (shared.guard_bytes + shared.stack_bytes);
        pthread_attr_setstack(&attributes, slot + shared.guard_bytes, shared.stack_bytes);
    }
    int error = EINVAL;
    if (!shared.processors.empty()) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(shared.processors[index % shared.processors.size()], &one);
        if (pthread_attr_setaffinity_np(&attributes, sizeof one, &one) == 0)
            error = pthread_create(&handle, &attributes, &run_thread, start);
        // A processor taken offline or outside our share: placed by the system.
        if (error != 0) {
            const cpu_set_t& any = shared.allowed;
            pthread_attr_setaffinity_np(&attributes, sizeof any, &any);
        }
    }
    if (error != 0)
        error = pthread_create(&handle, &attributes, &run_thread, start);
    pthread_attr_destroy(&attributes);
    return error;
}

void* run_thread(void* argument) {
    const Start start = *static_cast<const Start*>(argument);
    Shared& shared = *start.shared;
    // The largest share first, so that the tree is shallow. At most one
    // bit a level: started[level] says whether that child runs.
    constexpr size_t kLevels = sizeof(size_t) * 8;
    bool started[kLevels] = {};
    size_t level = 0;
    for (size_t half = start.span / 2; half >= 1; half /= 2, ++level) {
        const size_t child = start.index + half;
        started[level] = child < shared.count && start_thread(shared, child, half) == 0;
    }
    // Placed, it may now move wherever the system finds room.
    if (!shared.processors.empty())
        sched_setaffinity(0, sizeof shared.allowed, &shared.allowed);
    shared.body(start.index);
    level = 0;
    for (size_t half = start.span / 2; half >= 1; half /= 2, ++level) {
        if (started[level])
            pthread_join(shared.handles[start.index + half], nullptr);
    }
    return nullptr;
}

}  // namespace

std::vector<int> processors_after(const std::vector<int>& allowed, int current) {
    const auto after = std::upper_bound(allowed.begin(), allowed.end(), current);
    std::vector<int> order(after, allowed.end());
    order.insert(order.end(), allowed.begin(), after);
    return order;
}

WorkerThreads::WorkerThreads(size_t count, std::function<void(size_t)> body)
    : shared_(std::make_unique<Shared>()) {
    Shared& shared = *shared_;
    shared.body = std::move(body);
    shared.count = std::max<size_t>(count, 1);
    CPU_ZERO(&shared.allowed);
    if (sched_getaffinity(0, sizeof shared.allowed, &shared.allowed) == 0) {
        std::vector<int> allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &shared.allowed))
                allowed.push_back(cpu);
        }
        shared.processors = processors_after(allowed, sched_getcpu());
    }
    map_stacks(shared);
    shared.starts.resize(shared.count);
    shared.handles.resize(shared.count);
    size_t span = 1;
    while (span < shared.count)
        span *= 2;
    const int error = start_thread(shared, 0, span);
    if (error != 0) {
        if (shared.stacks != nullptr)
            munmap(shared.stacks, shared.count * (shared.guard_bytes + shared.stack_bytes));
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
}

WorkerThreads::~WorkerThreads() {
    // Thread 0 ends after the threads it started, and they after theirs.
    pthread_join(shared_->handles[0], nullptr);
    const Shared& shared = *shared_;
    if (shared.stacks != nullptr)
        munmap(shared.stacks, shared.count * (shared.guard_bytes + shared.stack_bytes));
}

unsigned default_jobs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace brivelstone::cli
