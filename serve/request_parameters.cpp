// SPDX-License-Identifier: Apache-2.0
#include "request_parameters.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace brivelstone::serve {

namespace {

// A time beyond any recording: keeps frame counts far from overflow.
constexpr double kMaxSeconds = 1.0e9;

// from_chars skips no white space and ignores the locale. Comparing end with the end of the text
// refuses "12abc", and a number too large for the type comes back as an error. Signs are refused
// beforehand, so even "-0" fails.
template <typename Number>
bool read_whole(const std::string& text, Number& value) {
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

unsigned parse_top(const std::string& text) {
    unsigned top = 0;
    if (!read_whole(text, top) || top < 1 || top > kMaxTop)
        throw std::invalid_argument("top is a whole number from 1 to " + std::to_string(kMaxTop));
    return top;
}

double parse_seconds(const std::string& name, const std::string& text, bool zero_allowed) {
    double seconds = 0;
    // from_chars also reads "inf" and "nan" into a double, hence the isfinite test. "1e3" passes
    // as 1000; "0" passes for start but not for duration.
    if (!read_whole(text, seconds) || !std::isfinite(seconds) || seconds > kMaxSeconds ||
        (zero_allowed ? seconds < 0 : !(seconds > 0))) {
        throw std::invalid_argument(
            name + (zero_allowed ? " is seconds, 0 or more" : " is seconds, more than 0"));
    }
    return seconds;
}

bool parse_switch(const std::string& name, const std::string& text) {
    if (text != "0" && text != "1")
        throw std::invalid_argument(name + " is 1 (on) or 0 (off)");
    return text == "1";
}

// The whole 64-bit range is accepted, 0 included; 18446744073709551616, one past the largest
// value, is refused.
uint64_t parse_track_id(const std::string& text) {
    uint64_t id = 0;
    if (!read_whole(text, id))
        throw std::invalid_argument("a track id is a whole number");
    return id;
}

}  // namespace brivelstone::serve
