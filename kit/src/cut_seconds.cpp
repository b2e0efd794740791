// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/cut_seconds.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace brivelstone::kit {
namespace {

// Turns text into a number of seconds in two steps. The first lets through digits with at most one
// point, so signs, exponents, blanks, "inf" and "nan" stop there. The second converts the text and
// checks its range, and a failure in either step leaves as std::invalid_argument.
bool is_plain_decimal(const std::string& text) {
    size_t digits = 0;
    bool point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    // Turns away empty text and a lone point, while "5." and ".5" pass.
    return digits > 0;
}

}  // namespace

double parse_cut_seconds(const std::string& text, bool zero_allowed) {
    if (!is_plain_decimal(text)) {
        throw std::invalid_argument(
            "expected seconds as a plain decimal number (such as 12 or 9.5), not '" + text + "'");
    }
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    // When the number overflows, from_chars leaves seconds at 0, so the limit alone would miss it.
    if (error == std::errc::result_out_of_range || seconds > kMaxCutSeconds) {
        throw std::invalid_argument("at most " + std::to_string(static_cast<long>(kMaxCutSeconds)) +
                                    " seconds, not " + text);
    }
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("cannot read '" + text + "' as seconds");
    if (seconds == 0 && !zero_allowed)
        throw std::invalid_argument("must be more than 0 seconds");
    return seconds;
}

}  // namespace brivelstone::kit
