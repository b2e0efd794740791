// SPDX-License-Identifier: Apache-2.0
// The configuration text the command-line host hands to CreateGenerator:
// built from --set KEY=VALUE settings, checked against the module's known
// BV_CONFIG keys, with every value XML-escaped.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivelstone::kit {

struct ConfigKey {
    enum class Kind { Integer, Count, Rate, FloatList, Text, InputFormat, OutputFormat };
    const char* name;  // without the BV_CONFIG/ prefix
    Kind kind;
    const char* meaning;
};

// Every key the module reads, in the order it applies them.
std::span<const ConfigKey> known_config_keys();
// "SKIP_INITIAL_SILENCE, MIN_SIGNAL_WIDTH, ...".
std::string known_config_key_list();

// A setting the module would not understand; the text says why in plain words.
class ConfigError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Escapes &, <, >, " and ' for XML text and attribute values.
std::string xml_escape(std::string_view text);

class ConfigSettings {
public:
    // "KEY=VALUE" or "BV_CONFIG/KEY=VALUE"; a key set twice keeps the last value.
    // Throws ConfigError for an unknown key (with the list of known ones) or a
    // value the key cannot take.
    void set(std::string_view assignment);
    void set(std::string_view key, std::string_view value);

    bool empty() const { return entries_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // The configuration document, or empty text when nothing is set (the
    // module then uses its defaults).
    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// `config_text` with `settings` put into its BV_CONFIG (the rest kept), for
// the generators the host creates besides the one that fingerprints.
std::string config_text_with(const std::string& config_text,
                             const std::vector<std::pair<std::string, std::string>>& settings);

// Throws ConfigError saying why the module would not read `text` as meant:
// a NUL byte, larger than the module reads, anything its grammar does not
// take (config_grammar.h: a comment, a byte-order mark, CDATA, a single-quoted
// value, a document type), more after the root element, not well-formed XML,
// no BV_CONFIG child or more than one, an unknown key (names are exact, upper
// case), a key set twice or holding elements, a value the key cannot take.
void check_config_text(std::string_view text);

}  // namespace brivelstone::kit
