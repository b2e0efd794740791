// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/config_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

#include "brivelstone/kit/config_grammar.h"
#include "brivelstone/kit/text_escape.h"
#include "brivelstone/module_interface.h"

namespace brivelstone::kit {
namespace {

using Kind = ConfigKey::Kind;

// The one list of accepted keys: --set and configuration texts are both checked against it, and
// error messages list the names in this order. The kind picks the test in check_value. Each name
// stands here once, so check_config_text can tell keys apart by the address of their entry.
constexpr std::array<ConfigKey, 15> kKeys{{
    {"INPUT_FORMAT", Kind::InputFormat, "PCM (the host always feeds PCM)"},
    {"OUTPUT_FORMAT", Kind::OutputFormat, "Traditional or Raw"},
    {"FP_VERSION", Kind::Text, "version text shown in the result"},
    {"SKIP_INITIAL_SILENCE", Kind::Integer, "0 keeps leading silence"},
    {"MIN_SIGNAL_WIDTH", Kind::Count, "silence detector window, samples"},
    {"MIN_SIGNAL_HEIGHT", Kind::Integer, "silence detector level"},
    {"SIGNAL_CLIP_THRESHOLD", Kind::Integer, "silence detector clip level"},
    {"HIST_EQ_BIN_COUNT", Kind::Count, "histogram equalisation bins"},
    {"SAMPLE_RATE", Kind::Rate, "analysis rate, Hz"},
    {"LOG2_FRAME_SAMPLES", Kind::Count, "frame length as a power of two"},
    {"FRAME_SAMPLE_OFFSET", Kind::Count, "samples between frame starts"},
    {"FREQ_BAND_LIST", Kind::FloatList, "band edges in Hz, lower and upper pairs"},
    {"FRAME_COUNT", Kind::Count, "frames in a fingerprint"},
    {"FRAME_OFFSET", Kind::Count, "leading frames passed over"},
    {"TRAD_SCALING_FACTOR", Kind::Count, "scale of the Traditional values"},
}};

constexpr std::string_view kPrefix = "BV_CONFIG/";
constexpr const char* kRootName = "BRIVELSTONE";
// The bytes the module's parser takes as white space.
constexpr const char* kModuleSpace = " \t\n\v\f\r";

std::span<const ConfigKey> keys() {
    return kKeys;
}

// The match is exact, with case and blanks counting. The pointer leads into the constant table, so
// it stays valid for the whole run; nullptr means an unknown key.
const ConfigKey* find_key(std::string_view name) {
    for (const ConfigKey& key : keys()) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

// Takes an optional sign and decimal digits, nothing else; an empty text or a lone sign is no
// number.
bool is_integer(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    // The module keeps 32 bits; a wider number would silently change meaning.
    const long long value = std::strtoll(std::string(text).c_str(), nullptr, 10);
    // Eleven characters are enough for the longest plain 32-bit number, -2147483648; longer
    // spellings with leading zeros are refused. 2147483648 has only ten but fails the range test,
    // and so does a number too long for strtoll, which then gives the limit of long long.
    return text.size() <= 11 && value >= INT32_MIN && value <= INT32_MAX;
}

bool is_float(std::string_view text) {
    if (text.empty())
        return false;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Plain decimal numbers only: no hexadecimal, infinity or NaN spellings.
    const bool plain = copy.find_first_not_of("0123456789+-.eE") == std::string::npos;
    // All three tests are needed: strtod stops quietly after the 1 of "1-2", so end must reach the
    // last byte; plain refuses the leading blanks that strtod would skip; isfinite refuses
    // "1e999", which overflows to infinity.
    return plain && end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Throws ConfigError when the value does not fit the key's kind and returns otherwise. origin
// names the source in the message: "--set" gives "--set FRAME_COUNT: ", an empty one starts with
// the key.
void check_value(const ConfigKey& key, std::string_view value, const char* origin) {
    const std::string prefix =
        (*origin == '\0' ? std::string() : std::string(origin) + " ") + key.name + ": ";
    // Shown as it is only when it is plain text.
    const std::string shown = escape_for_terminal(value);
    switch (key.kind) {
        case Kind::Integer:
            if (!is_integer(value)) {
                throw ConfigError(prefix + "expected a whole number, not '" + shown + "'");
            }
            break;
        case Kind::Count:
            // The module keeps counts unsigned: -1 would mean four thousand million.
            if (!is_integer(value) || value.front() == '-') {
                throw ConfigError(prefix + "expected a whole number of 0 or more, not '" + shown +
                                  "'");
            }
            break;
        case Kind::Rate:
            if (!is_float(value) || !(std::strtod(std::string(value).c_str(), nullptr) > 0)) {
                throw ConfigError(prefix + "expected a number above 0, not '" + shown + "'");
            }
            break;
        case Kind::FloatList: {
            // Words are split at white space, line breaks included, and the first bad one is
            // named. An empty list has no words and passes.
            std::istringstream words{std::string(value)};
            std::string word;
            while (words >> word) {
                if (!is_float(word)) {
                    throw ConfigError(prefix + "expected numbers separated by blanks, '" +
                                      escape_for_terminal(word) + "' is not a number");
                }
            }
            break;
        }
        case Kind::InputFormat:
            if (value != "PCM") {
                throw ConfigError(prefix + "the host feeds decoded audio, so only PCM is possible");
            }
            break;
        case Kind::OutputFormat:
            if (value != "Traditional" && value != "Raw") {
                throw ConfigError(prefix + "expected Traditional or Raw, not '" + shown + "'");
            }
            break;
        case Kind::Text:
            // The module writes it into the result document as it is.
            if (const std::optional<std::string> reason = xml_unsafe_reason(value))
                throw ConfigError(prefix + "the text " + *reason);
            break;
    }
}

}  // namespace

std::span<const ConfigKey> known_config_keys() {
    return keys();
}

std::string known_config_key_list() {
    std::string list;
    for (const ConfigKey& key : keys()) {
        if (!list.empty())
            list += ", ";
        list += key.name;
    }
    return list;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Splits at the first '=', so a value may hold more of them: "FP_VERSION=a=b" sets "a=b". With
// nothing before the '=' the key is empty, and the other overload refuses it as unknown.
void ConfigSettings::set(std::string_view assignment) {
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) {
        throw ConfigError("--set expects KEY=VALUE, not '" + escape_for_terminal(assignment) + "'");
    }
    set(assignment.substr(0, equals), assignment.substr(equals + 1));
}

void ConfigSettings::set(std::string_view key, std::string_view value) {
    // The prefix is optional and dropped before the lookup, so "BV_CONFIG/FRAME_COUNT" and
    // "FRAME_COUNT" reach the same entry.
    if (key.substr(0, kPrefix.size()) == kPrefix)
        key.remove_prefix(kPrefix.size());
    const ConfigKey* known = find_key(key);
    if (known == nullptr) {
        throw ConfigError("--set: unknown key '" + escape_for_terminal(key) +
                          "'; known keys: " + known_config_key_list());
    }
    // Checked before entries_ is touched, so a refused value leaves the earlier settings as they
    // were.
    check_value(*known, value, "--set");
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const auto& entry) { return entry.first == key; });
    // A repeated key takes the newer value but keeps its place. A second entry would come later in
    // the text, where the module does not read it.
    if (found != entries_.end()) {
        found->second = std::string(value);
    } else {
        entries_.emplace_back(std::string(key), std::string(value));
    }
}

// Without settings the text is empty, which config_text_with takes to mean the defaults. Keys need
// no escaping, since set() lets in only names from the table; values do.
std::string ConfigSettings::text() const {
    if (entries_.empty())
        return "";
    std::string text = std::string("<") + kRootName + "><BV_CONFIG>";
    for (const auto& [key, value] : entries_) {
        text += "<" + key + ">" + xml_escape(value) + "</" + key + ">";
    }
    text += std::string("</BV_CONFIG></") + kRootName + ">";
    return text;
}

// Changes or adds keys in a text and returns the new text; keys not named in settings keep their
// values. Settings are applied in order, so a later pair with the same key wins.
std::string config_text_with(const std::string& config_text,
                             const std::vector<std::pair<std::string, std::string>>& settings) {
    pugi::xml_document document;
    if (config_text.empty() || !document.load_string(config_text.c_str()) ||
        !document.document_element()) {
        // An empty text gives the defaults; any other was checked before.
        document.reset();
        document.append_child(kRootName);
    }
    pugi::xml_node root = document.document_element();
    pugi::xml_node config = root.child("BV_CONFIG");
    if (!config)
        config = root.append_child("BV_CONFIG");
    for (const auto& [key, value] : settings) {
        pugi::xml_node node = config.child(key.c_str());
        if (!node)
            node = config.append_child(key.c_str());
        // pugixml escapes the text when saving, so the value must come in unescaped.
        node.text().set(value.c_str());
    }
    std::ostringstream text;
    // Written without indentation, added line breaks or an XML declaration, so the text starts
    // with its root element.
    document.save(text, "", pugi::format_raw | pugi::format_no_declaration);
    return text.str();
}

// Accepts a text by returning and refuses it with a ConfigError. The steps go from the whole to
// the particular: NUL bytes and length, the module's grammar, pugixml, then each key. An empty
// text is refused, as it has no root element, although config_text_with takes one.
void check_config_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        throw ConfigError("it holds a NUL byte, where the module would stop reading");
    if (text.size() > BRV_MAX_CONFIG_TEXT_BYTES) {
        throw ConfigError("it is larger than the module reads (" +
                          std::to_string(BRV_MAX_CONFIG_TEXT_BYTES) + " bytes)");
    }
    // First as the module reads it: what its grammar does not take, it ignores.
    const ModuleConfigReading reading = read_config_as_module(text);
    const std::string root = escape_for_terminal(reading.root_name);
    if (text.find_first_not_of(kModuleSpace, reading.end) != std::string_view::npos) {
        throw ConfigError("it goes on after its root element <" + root + "> (at byte " +
                          std::to_string(reading.end) + "), which the module does not read");
    }
    if (reading.config_count == 0) {
        throw ConfigError("its root element <" + root +
                          "> has no BV_CONFIG child, so the module would use its defaults");
    }
    if (reading.config_count > 1) {
        throw ConfigError("its root element <" + root +
                          "> has more than one BV_CONFIG child; the module reads only the first");
    }
    // Then as XML, which the variants of it the host makes (config_text_with) need.
    pugi::xml_document document;
    // Only success counts; the tree is not used. The two parsers differ: an unquoted attribute
    // value such as a=b passes the grammar above, but pugixml refuses it.
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        throw ConfigError(std::string("it is not well-formed XML (") + parsed.description() +
                          " at byte " + std::to_string(parsed.offset) + ")");
    }
    std::vector<const ConfigKey*> seen;
    for (const ModuleConfigKey& setting : reading.keys) {
        const ConfigKey* key = find_key(setting.name);
        if (key == nullptr) {
            throw ConfigError("unknown key '" + escape_for_terminal(setting.name) +
                              "' (the module reads names exactly as written); known keys: " +
                              known_config_key_list());
        }
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            throw ConfigError(std::string(key->name) +
                              " is set more than once; the module reads only the first");
        }
        seen.push_back(key);
        if (setting.has_elements) {
            throw ConfigError(std::string(key->name) +
                              " holds elements; the module reads only the text of a key");
        }
        // The text arrives decoded and without leading blanks, so "&#53;" is checked as "5" and "
        // 12" as "12", while "12 " keeps its blank and is not a whole number. A key without text
        // counts as empty, which Integer, Count and Rate refuse.
        check_value(*key, setting.text.value_or(""), "");
    }
}

}  // namespace brivelstone::kit
