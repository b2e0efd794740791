// SPDX-License-Identifier: Apache-2.0
// How the lookup service listens and what it allows one request: each a
// flag of `brivelstone serve`, with these defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brivelstone::serve {

inline constexpr const char* kDefaultListen = "127.0.0.1:8080";
inline constexpr size_t kDefaultMaxBodyBytes = size_t{50} * 1024 * 1024;
inline constexpr unsigned kDefaultMaxInFlight = 4;
inline constexpr unsigned kDefaultMaxConnections = 10000;
inline constexpr unsigned kDefaultQueueWaitMs = 1000;
inline constexpr unsigned kDefaultMaxQueuedPerSlot = 4;
inline constexpr double kDefaultMaxAudioSeconds = 120;
inline constexpr size_t kDefaultMaxHeaderBytes = 64 * 1024;
inline constexpr unsigned kDefaultReadTimeoutSeconds = 30;
inline constexpr unsigned kDefaultWriteTimeoutSeconds = 30;
inline constexpr unsigned kDefaultIdleTimeoutSeconds = 5;
// Seconds a client told "busy" is asked to wait.
inline constexpr unsigned kRetryAfterSeconds = 1;

enum class LogFormat {
    Text,  // one line: remote "METHOD PATH" STATUS N bytes T ms
    Json,  // one JSON object per line
};

struct ServiceOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 8080;  // 0: a free port, printed at start
    size_t max_body_bytes = kDefaultMaxBodyBytes;
    unsigned max_in_flight = kDefaultMaxInFlight;  // requests answered at once beyond health checks
    // A request that finds every slot taken waits this long at most, in a
    // queue of at most max_queued, before its 503.
    unsigned queue_wait_ms = kDefaultQueueWaitMs;
    unsigned max_queued = kDefaultMaxInFlight * kDefaultMaxQueuedPerSlot;
    // Connections served at once, idle ones included (a thread each); more
    // wait in the kernel's queue.
    unsigned max_connections = kDefaultMaxConnections;
    double max_audio_seconds = kDefaultMaxAudioSeconds;  // of a query, after its cut
    size_t max_header_bytes = kDefaultMaxHeaderBytes;    // the request line's target and headers
    unsigned read_timeout_seconds = kDefaultReadTimeoutSeconds;
    unsigned write_timeout_seconds = kDefaultWriteTimeoutSeconds;
    unsigned idle_timeout_seconds = kDefaultIdleTimeoutSeconds;  // a kept-alive connection's wait
    LogFormat log_format = LogFormat::Text;
    // The bearer token's file; empty: the write routes are off (403).
    std::string token_file;
};

// "HOST:PORT" ("[::1]:PORT" for IPv6) into options.host and options.port;
// throws std::invalid_argument naming what is wrong.
void parse_listen_address(const std::string& text, ServiceOptions& options);

}  // namespace brivelstone::serve
