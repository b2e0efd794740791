// SPDX-License-Identifier: Apache-2.0
#include "safety_headers.h"

namespace brivelstone::serve {

namespace {

constexpr const char* kDataPolicy = "default-src 'none'; frame-ancestors 'none'";
// Nothing inline and nothing from elsewhere: the page's pictures are SVG
// elements it makes, its requests go to this service.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void set_common(httplib::Response& response, const char* policy) {
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy", policy);
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("X-Frame-Options", "DENY");
}

}  // namespace

void set_data_headers(httplib::Response& response) {
    set_common(response, kDataPolicy);
}

void set_page_headers(httplib::Response& response) {
    set_common(response, kPagePolicy);
    response.set_header("Permissions-Policy", "microphone=(self), camera=(), geolocation=()");
    // Another version of the program may serve another page: asked again each time.
    response.set_header("Cache-Control", "no-cache");
}

}  // namespace brivelstone::serve
