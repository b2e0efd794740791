// SPDX-License-Identifier: Apache-2.0
// The word a mistyped command most likely meant, for "did you mean" hints.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brivelstone::cli {

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
size_t edit_distance(std::string_view a, std::string_view b);

// The candidate fewest edits away from `word`, when it is close enough to be
// a slip (at most 2 edits and fewer than the word's length); the first of equals.
std::optional<std::string> nearest_word(std::string_view word,
                                        std::span<const std::string> candidates);

// "'fingerprnt' is not a command; did you mean 'fingerprint'?", or the list of
// `candidates` when none is near. `what` names the kind: "command".
std::string unknown_word_message(std::string_view word, std::string_view what,
                                 std::span<const std::string> candidates);

}  // namespace brivelstone::cli
