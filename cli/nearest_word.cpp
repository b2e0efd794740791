// SPDX-License-Identifier: Apache-2.0
#include "nearest_word.h"

#include <algorithm>
#include <vector>

#include "brivelstone/kit/text_escape.h"

namespace brivelstone::cli {
namespace {

// Scores a mistyped word against known ones by edit distance and phrases the reply. The message
// builder asks for the nearest candidate, which measures each one in turn and keeps the closest;
// when none qualifies, the message lists the choices instead. This limit is the largest distance
// still taken for a slip.
constexpr size_t kMaxSlipEdits = 2;

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b) {
    // Rows of the optimal-string-alignment table: two back, one back, current.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
            // Swapped neighbours cost one edit, counted from two rows and two columns back: "hlep"
            // to "help" scores 1, where replacements alone give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the rows without copying. The finished row ends up in `previous`, which is why
        // the result is read from there.
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::optional<std::string> nearest_word(std::string_view word,
                                        std::span<const std::string> candidates) {
    std::optional<std::string> best;
    size_t best_distance = kMaxSlipEdits + 1;
    for (const std::string& candidate : candidates) {
        const size_t distance = edit_distance(word, candidate);
        // An empty word gets no hint, since no distance is below 0.
        if (distance < best_distance && distance < word.size()) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

std::string unknown_word_message(std::string_view word, std::string_view what,
                                 std::span<const std::string> candidates) {
    std::string message =
        "'" + kit::escape_for_terminal(word) + "' is not " + std::string(what) + "; ";
    if (const std::optional<std::string> near = nearest_word(word, candidates))
        return message + "did you mean '" + *near + "'?";
    message += "the choices are";
    for (size_t i = 0; i < candidates.size(); ++i)
        message += (i == 0 ? " " : ", ") + candidates[i];
    return message;
}

}  // namespace brivelstone::cli
