// SPDX-License-Identifier: Apache-2.0
// The seconds of --start and --duration: plain decimal numbers only, so
// that "nan", "inf", "1e3" or "0x10" (which a general number reader takes,
// the last as 16) are refused rather than quietly read as something else.
#pragma once

#include <string>

namespace brivelstone::kit {

// Longer than any recording (about 115 days), and small enough that the
// seconds times any sample rate stay exact as a count of sample frames.
inline constexpr double kMaxCutSeconds = 1e7;

// Reads `text` as digits with at most one decimal point ("12", "9.5", ".5");
// zero only when `zero_allowed`. Throws std::invalid_argument with the
// reason in plain words.
double parse_cut_seconds(const std::string& text, bool zero_allowed);

}  // namespace brivelstone::kit
