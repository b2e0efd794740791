// SPDX-License-Identifier: Apache-2.0
// The connections of one server store: opened as callers need them, up to
// a limit, and lent to one caller at a time. A caller that finds every
// connection lent waits, at most the pool's bound, then gets a StoreBusy
// MatchError, so a queue of callers never grows without end behind a slow
// or stalled database.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brivelstone/match/store.h"
#include "postgres_connection.h"

namespace brivelstone::match {

class PgPool {
public:
    // `limit` at least 1; `wait_seconds` 0: wait as long as it takes.
    PgPool(std::string url, unsigned limit, double wait_seconds);
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    class Lease {
    public:
        Lease(PgPool& pool, PgConnection& connection) : pool_(&pool), connection_(&connection) {}
        Lease(Lease&& other) noexcept
            : pool_(other.pool_), connection_(std::exchange(other.connection_, nullptr)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        PgConnection& connection() { return *connection_; }

    private:
        PgPool* pool_;
        PgConnection* connection_;
    };

    // A connection of its own for the caller until the lease ends. Throws
    // MatchError (StoreBusy) when none is free within the wait bound.
    Lease lease();
    ConnectionUse use();

private:
    void give_back(PgConnection& connection);

    const std::string url_;  // never shown
    const unsigned limit_;
    const double wait_seconds_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PgConnection>> connections_;
    std::vector<PgConnection*> free_;
    unsigned waiting_ = 0;
};

}  // namespace brivelstone::match
