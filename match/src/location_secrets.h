// SPDX-License-Identifier: Apache-2.0
// Where a store location holds a secret, so that no message shows one: the
// password of a URL's user part, any query parameter whose name (percent-
// decoded, as libpq decodes it) holds "password", and the same keywords of a
// key=value text. printable_location (open_store.h) is built on this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brivelstone::match {

// A secret's place in the location: [begin, end), and whether the text
// around it goes too (the ':' before a URL's password).
struct SecretSpan {
    size_t begin = 0;
    size_t end = 0;
    bool drop_separator = false;
};

// Length of "scheme://" at the start of text (any letters' case), else 0.
size_t uri_prefix_length(const std::string& text);

std::vector<SecretSpan> location_secrets(const std::string& location);

// `text` (a message of the server's client library, say) with every secret
// of `location`, as written and as decoded, replaced by "***".
std::string hide_location_secrets(const std::string& text, const std::string& location);

}  // namespace brivelstone::match
