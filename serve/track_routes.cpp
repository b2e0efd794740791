// SPDX-License-Identifier: Apache-2.0
// The tracks of the index: GET /v1/tracks/{id}, GET /v1/tracks?path=,
// and with the bearer token POST /v1/tracks (add) and DELETE /v1/tracks/{id}.
#include <cstring>
#include <optional>
#include <stdexcept>

#include "audio_body.h"
#include "http_answers.h"
#include "private_temp_file.h"
#include "request_parameters.h"
#include "routes.h"

namespace brivelstone::serve {

namespace {

// Longest path a track is added under: a name, not a document.
constexpr size_t kMaxTrackPathBytes = 4096;

// The id in /v1/tracks/ID, or nothing when it is none (answered with 400).
std::optional<uint64_t> requested_track_id(const httplib::Request& request,
                                           httplib::Response& response) {
    // The response is already filled when nothing comes back, so a caller then just returns. The
    // path must be at least as long as kTrackPrefix: substr throws std::out_of_range for a start
    // beyond the end, and the handler below does not take that type.
    try {
        return parse_track_id(request.path.substr(std::strlen(kTrackPrefix)));
    } catch (const std::invalid_argument& error) {
        send_failure(response, FailureKind::BadRequest, error.what());
        return std::nullopt;
    }
}

// ?path=P&meta=KEY=VALUE...: as `index add --meta` takes them, one value
// per key.
void read_add_parameters(const httplib::Request& request, AddRequest& add) {
    // A flag rather than a test for an empty add.path, so that path=&path=a also counts as given
    // twice.
    bool have_path = false;
    for (const auto& [name, value] : request.params) {
        if (name == "path") {
            if (have_path)
                throw std::invalid_argument("path is given twice");
            have_path = true;
            add.path = value;
        } else if (name == "meta") {
            // Only the first equals sign splits: note=a=b gives the key note with the value a=b,
            // and note= keeps an empty value. An empty key, as in =a, is refused.
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                throw std::invalid_argument("meta expects KEY=VALUE");
            std::string key = value.substr(0, equals);
            for (const auto& [earlier, ignored] : add.metadata) {
                if (earlier == key)
                    throw std::invalid_argument("the meta key '" + loggable(key) +
                                                "' is given twice");
            }
            add.metadata.emplace_back(std::move(key), value.substr(equals + 1));
        } else {
            // Refused rather than skipped, so a misspelt name fails the add instead of losing its
            // value unnoticed.
            throw std::invalid_argument("unknown parameter: " + loggable(name));
        }
    }
    if (add.path.empty())
        throw std::invalid_argument("give the path to keep the track under: ?path=");
    if (add.path.size() > kMaxTrackPathBytes)
        throw std::invalid_argument("the path is longer than " +
                                    std::to_string(kMaxTrackPathBytes) + " bytes");
    // A std::string can carry a NUL in its middle, but anything reading the path as a C string
    // would stop there and see a shorter name.
    if (add.path.find('\0') != std::string::npos)
        throw std::invalid_argument("the path holds a NUL byte");
}

}  // namespace

// Gate for both write routes. When it returns false the answer is already in the response and the
// caller must only return. The null test comes first because the token is dereferenced after it.
// Testing add speaks for removal too: answer_remove calls backend.remove without a test of its
// own.
bool write_allowed(const RouteContext& context, const httplib::Request& request,
                   httplib::Response& response) {
    if (context.token == nullptr || !context.backend.add) {
        send_failure(response, FailureKind::Forbidden,
                     "this service does not write: it was started without --token-file");
        return false;
    }
    if (!context.token->accepts(request.get_header_value("Authorization"))) {
        send_failure(response, FailureKind::Unauthorized,
                     "a write needs the header Authorization: Bearer TOKEN with the "
                     "service's token");
        response.set_header("WWW-Authenticate", "Bearer");
        return false;
    }
    return true;
}

void answer_track(const RouteContext& context, const httplib::Request& request,
                  httplib::Response& response) {
    const std::optional<uint64_t> id = requested_track_id(request, response);
    if (!id)
        return;
    send_outcome(response, context.backend.track(*id));
}

void answer_track_at_path(const RouteContext& context, const httplib::Request& request,
                          httplib::Response& response) {
    std::string path;
    for (const auto& [name, value] : request.params) {
        // Another name, or a second path after a non-empty one, ends the request here, so the
        // backend is asked for one non-empty path.
        if (name != "path" || !path.empty()) {
            send_failure(
                response, FailureKind::BadRequest,
                name == "path" ? "path is given twice" : "unknown parameter: " + loggable(name));
            return;
        }
        path = value;
    }
    if (path.empty()) {
        send_failure(response, FailureKind::BadRequest,
                     "give the stored path of a track: /v1/tracks?path=PATH");
        return;
    }
    send_outcome(response, context.backend.track_at_path(path));
}

void answer_add(const RouteContext& context, const httplib::Request& request,
                httplib::Response& response) {
    if (!write_allowed(context, request, response))
        return;
    if (is_form(request)) {
        send_failure(response, FailureKind::UnsupportedAudio, kFormRefusal);
        return;
    }
    AddRequest add;
    std::vector<AudioPart> parts;
    try {
        read_add_parameters(request, add);
        parts = audio_parts(request);
        // Zero parts are refused as well as several, which is what makes parts.front() below
        // valid.
        if (parts.size() != 1)
            throw std::invalid_argument("a multipart form holds exactly one audio file");
    } catch (const std::invalid_argument& error) {
        send_failure(response, FailureKind::BadRequest, error.what());
        return;
    }
    try {
        // This object must stay in scope until add returns, since audio_path names its file. The
        // hash is taken from the bytes in memory, not from the file.
        const PrivateTempFile audio(*parts.front().bytes);
        add.audio_path = audio.path();
        add.content_hash = context.backend.content_hash(*parts.front().bytes);
        send_outcome(response, context.backend.add(add));
    } catch (const std::runtime_error& error) {
        // Takes runtime errors from the temporary file, the hash and the add alike.
        // std::invalid_argument is a logic error and would pass this handler by.
        send_failure(response, FailureKind::Internal, error.what());
    }
}

void answer_remove(const RouteContext& context, const httplib::Request& request,
                   httplib::Response& response) {
    if (!write_allowed(context, request, response))
        return;
    // Parsed only after the token check, so a malformed id sent without a valid token is answered
    // as unauthorized.
    const std::optional<uint64_t> id = requested_track_id(request, response);
    if (!id)
        return;
    send_outcome(response, context.backend.remove(*id));
}

}  // namespace brivelstone::serve
