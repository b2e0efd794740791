// SPDX-License-Identifier: Apache-2.0
// The service's counters, shown at GET /metrics in Prometheus' text format
// (version 0.0.4): requests by endpoint and status, failures by endpoint
// and kind, latency histograms by endpoint, the requests in flight and the
// index's connections. Endpoints are a fixed set of names, never a path
// as sent, so no client can make the list grow.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "service_backend.h"

namespace brivelstone::serve {

// The endpoint a path belongs to: "identify", "compare", "tracks",
// "track", "stats", "healthz", "readyz", "metrics", "page" or "other".
const char* endpoint_of(const std::string& path);

struct Gauges {
    unsigned in_flight = 0;
    unsigned in_flight_limit = 0;
    unsigned queued = 0;  // waiting for a slot
    StoreUse store;
};

class ServiceMetrics {
public:
    // One answered request; `kind` is its failure's kind, "" for a success.
    void record(const char* endpoint, int status, const std::string& kind, double seconds,
                uint64_t bytes);
    std::string render(const Gauges& gauges) const;

private:
    static constexpr size_t kBuckets = 14;
    struct Latency {
        std::array<uint64_t, kBuckets> counts{};  // per bucket, not yet cumulative
        uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, uint64_t> requests_;
    std::map<std::pair<std::string, std::string>, uint64_t> errors_;
    std::map<std::string, Latency> latency_;
    std::map<std::string, uint64_t> bytes_;
};

}  // namespace brivelstone::serve
