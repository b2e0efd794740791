// SPDX-License-Identifier: Apache-2.0
// The answers of the API's routes, one function per route, each given what
// the router knows. The router (lookup_service.cpp) has checked the method
// and the in-flight limit before it calls one.
#pragma once

#include <httplib.h>

#include "bearer_token.h"
#include "service_backend.h"
#include "service_options.h"

namespace brivelstone::serve {

struct RouteContext {
    const ServiceOptions& options;
    const Backend& backend;
    const BearerToken* token;  // null: writes are off
};

inline constexpr const char* kTracksPath = "/v1/tracks";
inline constexpr const char* kTrackPrefix = "/v1/tracks/";

// match_routes.cpp
void answer_identify(const RouteContext& context, const httplib::Request& request,
                     httplib::Response& response);
void answer_compare(const RouteContext& context, const httplib::Request& request,
                    httplib::Response& response);

// track_routes.cpp
void answer_track(const RouteContext& context, const httplib::Request& request,
                  httplib::Response& response);
void answer_track_at_path(const RouteContext& context, const httplib::Request& request,
                          httplib::Response& response);
void answer_add(const RouteContext& context, const httplib::Request& request,
                httplib::Response& response);
void answer_remove(const RouteContext& context, const httplib::Request& request,
                   httplib::Response& response);
// Whether a write may go on: false after answering 403 (writes are off) or
// 401 (no token, or another).
bool write_allowed(const RouteContext& context, const httplib::Request& request,
                   httplib::Response& response);

}  // namespace brivelstone::serve
