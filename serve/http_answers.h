// SPDX-License-Identifier: Apache-2.0
// What every route answers with: JSON documents, failures as
// {"error": {"kind", "message"}} with the kind's status, and texts from a
// request made safe to show.
#pragma once

#include <httplib.h>

#include <string>

#include "service_backend.h"

namespace brivelstone::serve {

inline constexpr const char* kJsonType = "application/json";

void send_json(httplib::Response& response, int status, const std::string& body);
// Busy and database-busy failures carry Retry-After; a `detail` goes
// beside the kind and message when there is one.
void send_failure(httplib::Response& response, FailureKind kind, const std::string& message,
                  const std::string& detail = {});
void send_outcome(httplib::Response& response, const Outcome& outcome);

// A text from a request (path, method, parameter name) as messages and logs
// show it: bytes outside printable ASCII, backslash and quote as \xNN, so a
// request cannot forge or break a log line.
std::string loggable(const std::string& text);

// The error kind a response carries ("" for a success), read back from the
// body send_failure wrote, for the metrics and the log.
std::string failure_kind_of(const httplib::Response& response);

}  // namespace brivelstone::serve
