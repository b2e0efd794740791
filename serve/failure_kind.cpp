// SPDX-License-Identifier: Apache-2.0
#include "service_backend.h"

namespace brivelstone::serve {

// Gives each FailureKind the two forms an answer needs, a fixed name and an HTTP status.
// send_failure takes both from one kind, and the name also reaches the metrics and the log through
// failure_kind_of. Neither switch has a default: a value without a case falls through to the last
// return, "internal" or 500, so a new kind needs a case in both.
const char* failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::BadRequest:
            return "bad_request";
        case FailureKind::NotFound:
            return "not_found";
        case FailureKind::MethodNotAllowed:
            return "method_not_allowed";
        case FailureKind::BodyTooLarge:
            return "body_too_large";
        case FailureKind::UnsupportedAudio:
            return "unsupported_audio";
        case FailureKind::Unprocessable:
            return "unprocessable_audio";
        case FailureKind::Busy:
            return "busy";
        case FailureKind::Unavailable:
            return "unavailable";
        case FailureKind::HeadersTooLarge:
            return "headers_too_large";
        case FailureKind::Unauthorized:
            return "unauthorized";
        case FailureKind::Forbidden:
            return "forbidden";
        case FailureKind::Conflict:
            return "conflict";
        case FailureKind::Timeout:
            return "timeout";
        // Leaves the switch so that Internal and a value outside the enum share the return below.
        case FailureKind::Internal:
            break;
    }
    return "internal";
}

int failure_status(FailureKind kind) {
    switch (kind) {
        case FailureKind::BadRequest:
            return 400;
        case FailureKind::NotFound:
            return 404;
        case FailureKind::MethodNotAllowed:
            return 405;
        case FailureKind::BodyTooLarge:
            return 413;
        case FailureKind::UnsupportedAudio:
            return 415;
        case FailureKind::Unprocessable:
            return 422;
        case FailureKind::HeadersTooLarge:
            return 431;
        case FailureKind::Unauthorized:
            return 401;
        case FailureKind::Forbidden:
            return 403;
        case FailureKind::Conflict:
            return 409;
        // Three kinds share 503, so the status alone does not tell them apart; the name does.
        // send_failure adds Retry-After for these same three, so the two lists have to change
        // together.
        case FailureKind::Busy:
        case FailureKind::Unavailable:
        case FailureKind::Timeout:
            return 503;
        case FailureKind::Internal:
            break;
    }
    return 500;
}

}  // namespace brivelstone::serve
