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
#include <utility>
#include <vector>

namespace brivelstone::serve {

enum class FailureKind {
    BadRequest,        // 400: a parameter out of range or unreadable
    NotFound,          // 404: no such route or track
    MethodNotAllowed,  // 405
    BodyTooLarge,      // 413
    HeadersTooLarge,   // 431
    UnsupportedAudio,  // 415: no decoder reads the body, or its data is broken
    Unprocessable,     // 422: audio too short, silent or too long to match
    Busy,              // 503: too many requests in flight
    Unavailable,       // 503: the index does not answer
    Unauthorized,      // 401: a write without the bearer token, or with another
    Forbidden,         // 403: writes are off (no token file)
    Conflict,          // 409: the index refused the track (its settings differ)
    Timeout,           // 503: the request took longer than its time limit
    Internal,          // 500
};

// "bad_request", "not_found", ...: the names error documents carry.
const char* failure_kind_name(FailureKind kind);
int failure_status(FailureKind kind);

struct Outcome {
    std::string json;  // the answer when !failure
    std::optional<FailureKind> failure;
    std::string message;  // one plain line when failure
    int status = 200;     // of an answer: 201 for a track added
    // A failure's finer kind where the program has one ("too_short",
    // "no_signal", "decode_failed", ...: the words of its JSON error
    // records), so a client tells them apart without reading the message.
    std::string detail;

    static Outcome answer(std::string json, int status = 200) {
        return {std::move(json), std::nullopt, {}, status, {}};
    }
    static Outcome fail(FailureKind kind, std::string message, std::string detail = {}) {
        return {{}, kind, std::move(message), 200, std::move(detail)};
    }
};

struct IdentifyRequest {
    std::string audio_path;  // a private temporary file holding the body
    // The body is the module's Raw block (FRAME_COUNT 0) rather than audio:
    // its frames are the query, as one phase, with no cut.
    const std::string* raw_block = nullptr;
    unsigned top = 1;
    double start_seconds = 0;
    std::optional<double> duration_seconds;
    // Longer audio (after the cut) is refused: Unprocessable.
    double max_audio_seconds = 0;
    // The answer adds "profile": the best match's distance at every offset,
    // which the page draws.
    bool profile = false;
};

// Two files slid over each other as `compare` does; the cut applies to
// the query. The names are those the answer gives the two files.
struct CompareRequest {
    std::string reference_path;
    std::string reference_name;
    std::string query_path;
    std::string query_name;
    double start_seconds = 0;
    std::optional<double> duration_seconds;
    double max_audio_seconds = 0;  // of the query, as for identify
};

// A track to add under a path the client chooses (the audio is not a file
// of the server's): the body's content hash tells an unchanged track.
struct AddRequest {
    std::string audio_path;  // a private temporary file holding the body
    std::string content_hash;
    std::string path;
    std::vector<std::pair<std::string, std::string>> metadata;
};

// How the index's connections are used, for the metrics: a file index
// has one; a server index a pool.
struct StoreUse {
    unsigned connections = 0;  // open now
    unsigned in_use = 0;
    unsigned limit = 0;    // the most it opens
    unsigned waiting = 0;  // callers waiting for a connection
};

// Each may be called from many threads at once.
struct Backend {
    std::function<Outcome(const IdentifyRequest&)> identify;
    std::function<Outcome(const CompareRequest&)> compare;
    std::function<Outcome(uint64_t track_id)> track;
    // The track stored under exactly this path.
    std::function<Outcome(const std::string& path)> track_at_path;
    std::function<Outcome()> stats;
    // An answer when the index answers a query now.
    std::function<Outcome()> ready;
    // Writes: set only when the service may write (a token file is given).
    std::function<Outcome(const AddRequest&)> add;
    std::function<Outcome(uint64_t track_id)> remove;
    // The content hash of a body, as the index keeps it.
    std::function<std::string(const std::string& bytes)> content_hash;
    std::function<StoreUse()> store_use;
};

}  // namespace brivelstone::serve
