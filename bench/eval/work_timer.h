// SPDX-License-Identifier: Apache-2.0
// Times a piece of work on the calling thread two ways: the thread's CPU
// time, which is what one core spent on it however many other jobs share the
// machine (the "per core" figures), and wall time, printed beside it.
#pragma once

#include <time.h>

#include <chrono>

namespace brivelstone::eval {

struct WorkTime {
    double cpu_ms = 0;
    double wall_ms = 0;

    WorkTime& operator+=(const WorkTime& other) {
        cpu_ms += other.cpu_ms;
        wall_ms += other.wall_ms;
        return *this;
    }
};

class WorkTimer {
public:
    WorkTimer() : wall_(std::chrono::steady_clock::now()), cpu_(thread_cpu_ms()) {}

    // Since construction; call it on the thread that constructed the timer.
    WorkTime elapsed() const {
        return {thread_cpu_ms() - cpu_,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_)
                    .count()};
    }

private:
    static double thread_cpu_ms() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

}  // namespace brivelstone::eval
