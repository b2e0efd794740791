// SPDX-License-Identifier: Apache-2.0
// The lookup service: an HTTP JSON API over a backend, on one listening
// socket, until SIGTERM or SIGINT.
//
//   GET  /healthz          alive
//   GET  /readyz           the index answers
//   POST /v1/identify      body: audio; ?top=&start=&duration=
//   GET  /v1/tracks/{id}   one track
//   GET  /v1/stats         the index's size and contents
//
// Failures are {"error": {"kind", "message"}} with the kind's status.
#pragma once

#include "service_backend.h"
#include "service_options.h"

namespace brivelstone::serve {

// Listens, prints "listening on HOST:PORT" as one line on standard output
// once the socket is bound, logs one line per request on standard error,
// and on SIGTERM or SIGINT stops accepting, finishes the requests in flight
// and returns 0; 1 when it cannot listen (said on standard error).
int run_service(const ServiceOptions& options, const Backend& backend);

}  // namespace brivelstone::serve
