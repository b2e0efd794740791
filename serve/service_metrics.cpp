// SPDX-License-Identifier: Apache-2.0
#include "service_metrics.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "routes.h"

namespace brivelstone::serve {

namespace {

// Upper bounds of the latency buckets in seconds; the last is +Inf.
constexpr std::array<double, 13> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                            0.25,  0.5,    1,     2.5,  5,     10};

// Nine significant digits without trailing zeros: 0.0025 gives "0.0025" and 10 gives "10", where
// std::to_string would give "0.002500" and "10.000000".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The process's resident memory from /proc/self/statm, 0 where there is none.
uint64_t resident_bytes() {
    // The first two fields are the total and the resident size, both counted in pages, so the
    // second is multiplied by the page size: 250 pages of 4096 bytes make 1024000.
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Called once for each metric, ahead of its samples, as the Prometheus text format expects.
void help(std::string& text, const char* name, const char* type, const char* what) {
    text += std::string("# HELP ") + name + " " + what + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// Reduces a path to one of a fixed set of labels, so that track ids and mistyped paths do not each
// start a series of their own. "/v1/tracks/17" and "/v1/tracks/18" both become "track", and a path
// not listed becomes "other".
const char* endpoint_of(const std::string& path) {
    if (path == "/v1/identify")
        return "identify";
    if (path == "/v1/compare")
        return "compare";
    if (path == kTracksPath)
        return "tracks";
    if (path.rfind(kTrackPrefix, 0) == 0)
        return "track";
    if (path == "/v1/stats")
        return "stats";
    if (path == "/healthz")
        return "healthz";
    if (path == "/readyz")
        return "readyz";
    if (path == "/metrics")
        return "metrics";
    if (path == "/")
        return "page";
    return "other";
}

void ServiceMetrics::record(const char* endpoint, int status, const std::string& kind,
                            double seconds, uint64_t bytes) {
    // One lock covers all the maps, so render sees a request in all of its counters or in none.
    std::lock_guard lock(mutex_);
    ++requests_[{endpoint, status}];
    if (!kind.empty())
        ++errors_[{endpoint, kind}];
    Latency& latency = latency_[endpoint];
    size_t bucket = 0;
    // Finds the first bound not below the time. 0.03 s passes the five bounds up to 0.025 and
    // lands in bucket 5 (0.05); exactly 0.05 s lands there too, as "le" includes its bound. 12 s
    // passes all 13 and lands in bucket 13, so counts needs one slot more than kBounds.
    while (bucket < kBounds.size() && seconds > kBounds[bucket])
        ++bucket;
    ++latency.counts[bucket];
    ++latency.count;
    latency.sum += seconds;
    bytes_[endpoint] += bytes;
}

std::string ServiceMetrics::render(const Gauges& gauges) const {
    std::string text;
    {
        // Held only for this inner block: the gauges below come from the argument and from /proc,
        // and need not keep record waiting.
        std::lock_guard lock(mutex_);
        help(text, "brivelstone_http_requests_total", "counter",
             "Requests answered, by endpoint and HTTP status.");
        for (const auto& [key, count] : requests_) {
            // Label values are written without escaping, so endpoint names and error kinds must
            // hold no quote, backslash or line break.
            text += "brivelstone_http_requests_total{endpoint=\"" + key.first + "\",status=\"" +
                    std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
        }
        help(text, "brivelstone_http_errors_total", "counter",
             "Requests refused or failed, by endpoint and error kind.");
        for (const auto& [key, count] : errors_) {
            text += "brivelstone_http_errors_total{endpoint=\"" + key.first + "\",kind=\"" +
                    key.second + "\"} " + std::to_string(count) + "\n";
        }
        help(text, "brivelstone_http_request_duration_seconds", "histogram",
             "Time from a request's headers to its answer, by endpoint.");
        for (const auto& [endpoint, latency] : latency_) {
            // record counts a request in one bucket only, while the format wants running totals:
            // counts of 2, 1, 0 are written as 2, 3, 3. The +Inf line therefore equals the count
            // written below it.
            uint64_t cumulative = 0;
            for (size_t i = 0; i < kBuckets; ++i) {
                cumulative += latency.counts[i];
                text += "brivelstone_http_request_duration_seconds_bucket{endpoint=\"" + endpoint +
                        "\",le=\"" + (i < kBounds.size() ? number(kBounds[i]) : "+Inf") + "\"} " +
                        std::to_string(cumulative) + "\n";
            }
            text += "brivelstone_http_request_duration_seconds_sum{endpoint=\"" + endpoint +
                    "\"} " + number(latency.sum) + "\n";
            text += "brivelstone_http_request_duration_seconds_count{endpoint=\"" + endpoint +
                    "\"} " + std::to_string(latency.count) + "\n";
        }
        help(text, "brivelstone_http_response_bytes_total", "counter",
             "Bytes of answer bodies sent, by endpoint.");
        for (const auto& [endpoint, bytes] : bytes_) {
            text += "brivelstone_http_response_bytes_total{endpoint=\"" + endpoint + "\"} " +
                    std::to_string(bytes) + "\n";
        }
    }
    // Gauges are values of this moment, passed in by the caller, so they are written as they are
    // and nothing is kept between calls.
    const auto gauge = [&](const char* name, const char* what, uint64_t value) {
        help(text, name, "gauge", what);
        text += std::string(name) + " " + std::to_string(value) + "\n";
    };
    gauge("brivelstone_requests_in_flight", "Requests being answered now (the queue).",
          gauges.in_flight);
    gauge("brivelstone_requests_queued", "Requests waiting for a slot among those in flight.",
          gauges.queued);
    gauge("brivelstone_requests_in_flight_limit",
          "Requests answered at once; more are refused with 503.", gauges.in_flight_limit);
    gauge("brivelstone_db_connections_open", "Connections to the index open now.",
          gauges.store.connections);
    gauge("brivelstone_db_connections_in_use", "Connections to the index in use now.",
          gauges.store.in_use);
    gauge("brivelstone_db_connections_limit", "Most connections to the index opened.",
          gauges.store.limit);
    gauge("brivelstone_db_waiting", "Requests waiting for a connection to the index.",
          gauges.store.waiting);
    // Read anew at each call; where /proc/self/statm cannot be read the line still appears, with
    // 0.
    gauge("process_resident_memory_bytes", "Resident memory of the service.", resident_bytes());
    return text;
}

}  // namespace brivelstone::serve
