// SPDX-License-Identifier: Apache-2.0
#include "postgres_pool.h"

#include <chrono>
#include <cstdio>

#include "brivelstone/match/error.h"

namespace brivelstone::match {

// Lends connections under one mutex: lease() takes an idle one from free_, adds one below the
// limit, or sleeps on returned_. A Lease's destructor calls give_back(), which wakes one sleeper.
// connections_ owns lent and idle ones alike, so leases must end before the pool.
PgPool::PgPool(std::string url, unsigned limit, double wait_seconds)
    : url_(std::move(url)), limit_(limit < 1 ? 1 : limit), wait_seconds_(wait_seconds) {}

PgPool::Lease::~Lease() {
    // Null once moved from, so a connection goes back only once.
    if (connection_ != nullptr)
        pool_->give_back(*connection_);
}

PgPool::Lease PgPool::lease() {
    std::unique_lock lock(mutex_);
    // Fixed before the loop, so wake-ups that find nothing free do not lengthen the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds_);
    ++waiting_;
    // A timeout that still finds a connection free takes it instead of failing.
    while (free_.empty() && connections_.size() >= limit_) {
        if (wait_seconds_ <= 0) {
            returned_.wait(lock);
        } else if (returned_.wait_until(lock, deadline) == std::cv_status::timeout &&
                   free_.empty()) {
            --waiting_;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", wait_seconds_);
            throw MatchError(MatchError::Kind::StoreBusy,
                             "every connection to the index (" + std::to_string(limit_) +
                                 ") stayed busy for " + seconds + " s");
        }
    }
    --waiting_;
    if (!free_.empty()) {
        PgConnection* connection = free_.back();
        free_.pop_back();
        return Lease(*this, *connection);
    }
    // Connects on first use, outside this lock.
    connections_.push_back(std::make_unique<PgConnection>(url_));
    return Lease(*this, *connections_.back());
}

void PgPool::give_back(PgConnection& connection) {
    {
        std::lock_guard lock(mutex_);
        free_.push_back(&connection);
    }
    returned_.notify_one();
}

ConnectionUse PgPool::use() {
    std::lock_guard lock(mutex_);
    ConnectionUse use;
    use.open = static_cast<unsigned>(connections_.size());
    // Lent connections stay in connections_: 5 open with 2 free gives 3 in use.
    use.in_use = use.open - static_cast<unsigned>(free_.size());
    use.limit = limit_;
    use.waiting = waiting_;
    return use;
}

}  // namespace brivelstone::match
