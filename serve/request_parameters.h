// SPDX-License-Identifier: Apache-2.0
// Numbers from a request's query string and path, read strictly: the whole
// text is the number, or the request is refused (std::invalid_argument with
// a message for the client).
#pragma once

#include <cstdint>
#include <string>

namespace brivelstone::serve {

inline constexpr unsigned kMaxTop = 1000;

// top: matches per query, 1 to kMaxTop.
unsigned parse_top(const std::string& text);
// start (zero allowed) or duration (above zero): finite seconds.
double parse_seconds(const std::string& name, const std::string& text, bool zero_allowed);
// A switch: "1" (on) or "0" (off).
bool parse_switch(const std::string& name, const std::string& text);
// A track id: decimal digits only.
uint64_t parse_track_id(const std::string& text);

}  // namespace brivelstone::serve
