// SPDX-License-Identifier: Apache-2.0
// A configuration text read with the module's own grammar, which is narrower
// than XML: an optional leading <?xml ...?> declaration, then one root
// element; names of A-Z, a-z, 0-9 and _; double-quoted (or bare) attribute
// values; the five predefined entities and numeric character references.
// The module silently ignores a whole text it cannot parse (a comment, a
// byte-order mark, CDATA, a single-quoted value, a document type) and
// fingerprints with its defaults; this reading finds such a text and says
// why. The host reaches the module only through its tables, so this is a
// second implementation of that grammar; tests/e2e checks the two agree,
// text for text, through the settings the module echoes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivelstone::kit {

// One element child of BV_CONFIG, as the module's tree holds it.
struct ModuleConfigKey {
    std::string name;
    std::optional<std::string> text;  // the last text run, decoded; none when empty
    bool has_elements = false;        // it holds elements of its own
};

struct ModuleConfigReading {
    std::string root_name;
    size_t config_count = 0;            // BV_CONFIG children of the root
    std::vector<ModuleConfigKey> keys;  // the element children of the first one
    size_t end = 0;                     // the offset just past the root element
    size_t config_content = 0;  // where the first BV_CONFIG's content begins (its "/>" if empty)
    bool config_empty = false;  // that BV_CONFIG is an empty-element tag
};

// `text` (which the reading takes, with a BV_CONFIG child) with
// <OUTPUT_FORMAT>Raw</OUTPUT_FORMAT> put first in its BV_CONFIG, every other
// byte as it is: a module that reads the text then gives a Raw result before
// any audio, one that ignores it gives none.
std::string config_text_asking_raw(std::string_view text, const ModuleConfigReading& reading);

// Reads `text` as the module's parser does. Throws ConfigError with the
// reason when the module would not parse it (and so use its defaults): "it
// holds an XML comment at byte 5", "it starts with a UTF-8 byte-order mark".
ModuleConfigReading read_config_as_module(std::string_view text);

}  // namespace brivelstone::kit
