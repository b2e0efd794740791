// SPDX-License-Identifier: Apache-2.0
// The lookup service: an HTTP JSON API over a backend, on one listening
// socket, until SIGTERM or SIGINT.
//
//   GET    /                 the page (its files under /page/)
//   GET    /healthz          alive
//   GET    /readyz           the index answers
//   POST   /v1/identify      body: audio; ?top=&start=&duration=&profile=
//   POST   /v1/compare       a multipart form with the files reference and
//                            query; ?start=&duration= cut the query
//   GET    /v1/tracks/{id}   one track
//   GET    /v1/tracks?path=  the track stored under exactly that path
//   GET    /v1/stats         the index's size and contents
//   POST   /v1/tracks        body: audio; ?path=P&meta=KEY=VALUE... (write)
//   DELETE /v1/tracks/{id}   (write)
//
// Audio goes as the body itself (any type but a URL-encoded form) or as
// the one file of a multipart form. Writes need "Authorization: Bearer
// TOKEN" with the token of --token-file; without one they are off (403).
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
