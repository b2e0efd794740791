// SPDX-License-Identifier: Apache-2.0
// The headers that keep a browser from reading an answer as something else:
// its type is what it says (nosniff), nothing runs or loads but what the
// policy names, and no other site frames it or learns where it came from.
#pragma once

#include <httplib.h>

namespace brivelstone::serve {

// JSON and every other data answer: a document that runs nothing.
void set_data_headers(httplib::Response& response);
// The page and its files: its own scripts, style and requests only, and the
// microphone for its recorder.
void set_page_headers(httplib::Response& response);

}  // namespace brivelstone::serve
