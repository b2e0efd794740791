// SPDX-License-Identifier: Apache-2.0
#include "http_answers.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "safety_headers.h"
#include "service_options.h"

namespace brivelstone::serve {

using nlohmann::json;

namespace {

// The header the library gives no name of its own; the kind is kept beside
// the body so the logger need not parse it.
constexpr const char* kKindHeader = "X-Brivelstone-Error";

}  // namespace

// The line end is added here, so callers pass the document without one: {"status":"ok"} is 15
// bytes and goes out as 16.
void send_json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body + "\n", kJsonType);
    set_data_headers(response);
}

void send_failure(httplib::Response& response, FailureKind kind, const std::string& message,
                  const std::string& detail) {
    json document = {{"error", {{"kind", failure_kind_name(kind)}, {"message", message}}}};
    if (!detail.empty())
        document["error"]["detail"] = detail;
    // A message may hold bytes that are not UTF-8, on which a strict dump throws; with replace
    // they become U+FFFD and the failure is still sent.
    send_json(response, failure_status(kind),
              document.dump(-1, ' ', false, json::error_handler_t::replace));
    // failure_kind_of reads this header, so a failure sent without it would be logged and counted
    // as a success.
    response.set_header(kKindHeader, failure_kind_name(kind));
    if (kind == FailureKind::Busy || kind == FailureKind::Unavailable ||
        kind == FailureKind::Timeout)
        response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
}

void send_outcome(httplib::Response& response, const Outcome& outcome) {
    // A set failure wins: the outcome's own status and json are then ignored.
    if (outcome.failure)
        send_failure(response, *outcome.failure, outcome.message, outcome.detail);
    else
        send_json(response, outcome.status, outcome.json);
}

std::string loggable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, byte 0xc3 would widen to a negative int and print as ffffffc3
        // instead of c3.
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a typed \x0a shows as \x5cx0a and cannot pass for a
        // real line end.
        if (byte < 0x20 || byte >= 0x7f || byte == '\\' || byte == '"') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string failure_kind_of(const httplib::Response& response) {
    return response.get_header_value(kKindHeader);
}

}  // namespace brivelstone::serve
