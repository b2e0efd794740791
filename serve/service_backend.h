// SPDX-License-Identifier: Apache-2.0
// What the lookup service asks of the program that runs it: the answers, as
// JSON documents in the program's own shapes, or a failure of a kind the
// service turns into an HTTP status. The program decodes and renders; the
// service owns the HTTP side (routes, limits, temporary files, logging).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brivelstone::serve {

enum class FailureKind {
    BadRequest,        // 400: a parameter out of range or unreadable
    NotFound,          // 404: no such route or track
    MethodNotAllowed,  // 405
    BodyTooLarge,      // 413
    UnsupportedAudio,  // 415: no decoder reads the body, or its data is broken
    Unprocessable,     // 422: audio too short, silent or too long to match
    Busy,              // 503: too many requests in flight
    Unavailable,       // 503: the index does not answer
    Internal,          // 500
};

// "bad_request", "not_found", ...: the names error documents carry.
const char* failure_kind_name(FailureKind kind);
int failure_status(FailureKind kind);

struct Outcome {
    std::string json;  // the answer when !failure
    std::optional<FailureKind> failure;
    std::string message;  // one plain line when failure

    static Outcome answer(std::string json) { return {std::move(json), std::nullopt, {}}; }
    static Outcome fail(FailureKind kind, std::string message) {
        return {{}, kind, std::move(message)};
    }
};

struct IdentifyRequest {
    std::string audio_path;  // a private temporary file holding the body
    unsigned top = 1;
    double start_seconds = 0;
    std::optional<double> duration_seconds;
};

// Each may be called from many threads at once.
struct Backend {
    std::function<Outcome(const IdentifyRequest&)> identify;
    std::function<Outcome(uint64_t track_id)> track;
    std::function<Outcome()> stats;
    // An answer when the index answers a query now.
    std::function<Outcome()> ready;
};

}  // namespace brivelstone::serve
