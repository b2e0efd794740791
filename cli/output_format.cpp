// SPDX-License-Identifier: Apache-2.0
#include "output_format.h"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "brivelstone/kit/config_text.h"
#include "brivelstone/kit/text_escape.h"
#include "json_path.h"

namespace brivelstone::cli {
namespace {

// The Raw block as the module wrote it: standard Base64, padded.
std::string raw_block_base64(const kit::ResultDocument& document) {
    // The size is passed along, so zero bytes inside the block are encoded too instead of ending
    // it.
    return kit::base64_encode(std::string_view(
        reinterpret_cast<const char*>(document.raw_block.data()), document.raw_block.size()));
}

using Kind = kit::ConfigKey::Kind;

// Null for a name that is not listed, which config_json then treats as text.
const kit::ConfigKey* config_key(const std::string& name) {
    for (const kit::ConfigKey& key : kit::known_config_keys()) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

// An echoed setting as JSON: numbers for numeric keys when they read as
// numbers, an array for the band list, text otherwise.
nlohmann::json config_json(const std::string& name, const std::string& value) {
    const kit::ConfigKey* key = config_key(name);
    const Kind kind = key ? key->kind : Kind::Text;
    char* end = nullptr;
    switch (kind) {
        case Kind::Integer:
        case Kind::Count: {
            const long long number = std::strtoll(value.c_str(), &end, 10);
            // strtoll stops at the first character it cannot use, so the value counts as a number
            // only when it was read to its end: "120" becomes 120, "12x" stays text. The test for
            // empty is separate because there, too, `end` points at the terminator.
            if (!value.empty() && *end == '\0')
                return number;
            break;
        }
        case Kind::Rate: {
            const double number = std::strtod(value.c_str(), &end);
            if (!value.empty() && *end == '\0')
                return number;
            break;
        }
        case Kind::FloatList: {
            nlohmann::json list = nlohmann::json::array();
            std::istringstream words(value);
            std::string word;
            while (words >> word) {
                const double number = std::strtod(word.c_str(), &end);
                // One unreadable word turns the whole setting back into its original text, so the
                // output holds either the complete array or the untouched string, never a
                // shortened list: "250 500 x" stays text. An empty value gives an empty array.
                if (*end != '\0')
                    return value;
                list.push_back(number);
            }
            return list;
        }
        default:
            break;
    }
    // Reached by text keys, unlisted names and numbers that did not parse.
    return value;
}

std::string dump_json(const nlohmann::ordered_json& object) {
    // Indent -1 keeps the object on one line, as JSON Lines needs. File names and tags need not be
    // valid UTF-8; the library's default handler would throw on them, while `replace` puts U+FFFD
    // in place of the bad bytes and the record still comes out.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string format_text_line(const std::string& path, const kit::ResultDocument& document) {
    std::string line = kit::escape_text_field(path) + '\t';
    if (document.raw) {
        line += std::to_string(document.raw_frames) + '\t' + raw_block_base64(document);
    } else {
        for (size_t i = 0; i < document.values.size(); ++i) {
            if (i != 0)
                line += ' ';
            line += std::to_string(document.values[i]);
        }
    }
    return line;
}

std::string format_json_line(const JsonResult& result, const JsonOptions& options) {
    // Dereferenced without a test, so the caller must have set `document`, which is null by
    // default.
    const kit::ResultDocument& document = *result.document;
    // The ordered type prints keys in the order they are assigned, so moving an assignment below
    // changes the output.
    nlohmann::ordered_json object;
    put_json_path(object, "path", result.path);
    object["algorithm"] = document.algorithm;
    object["version"] = document.version;
    if (document.raw) {
        object["raw_block"] = {{"base64", raw_block_base64(document)},
                               {"bytes", document.data_count},
                               {"frames", document.raw_frames}};
    } else {
        object["values"] = document.values;
    }
    object["offset_ms"] = document.offset_ms;
    object["duration_ms"] = document.duration_ms;
    // Both figures must be known; the rate test also keeps the division from dividing by zero.
    // 441000 frames at 44100 give 10000 ms, any fraction of a millisecond being dropped. An
    // unknown length is printed as null, so it cannot be mistaken for an empty file.
    if (result.file_frames >= 0 && result.file_rate > 0) {
        object["file_duration_ms"] = result.file_frames * 1000 / result.file_rate;
    } else {
        object["file_duration_ms"] = nullptr;
    }
    if (options.timing) {
        object["timing"] = {{"comp_time_ms", document.comp_time_ms},
                            {"total_time_ms", document.total_time_ms}};
    }
    object["audio"] = {{"format", result.audio_format},
                       {"channels", document.channels},
                       {"sample_rate", document.sample_rate},
                       {"sample_size", document.sample_size}};
    // Without an id the key is absent, not null.
    if (document.work_order_id)
        object["work_order_id"] = *document.work_order_id;
    // Made an object from the start, so that a document without settings prints {} and not null.
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    for (const auto& [name, value] : document.config) {
        config[name] = config_json(name, value);
    }
    object["config"] = config;
    return dump_json(object);
}

namespace {

// Both error formatters build on this, which keeps the error object the same in each kind of
// record.
nlohmann::ordered_json error_json(kit::ErrorKind kind, const std::string& message) {
    return {{"kind", kit::error_kind_name(kind)}, {"message", message}};
}

}  // namespace

std::string format_json_error_line(const std::string& path, kit::ErrorKind kind,
                                   const std::string& message) {
    nlohmann::ordered_json object;
    put_json_path(object, "path", path);
    object["error"] = error_json(kind, message);
    return dump_json(object);
}

std::string format_json_error(kit::ErrorKind kind, const std::string& message) {
    return dump_json(error_json(kind, message));
}

std::vector<std::string> xml_output_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    std::set<std::string> taken;
    for (const std::string& path : paths) {
        std::string base =
            path == "-" ? std::string("stdin") : std::filesystem::path(path).filename().string();
        // A path ending in a slash has an empty file name, and the dot names would refer to
        // folders.
        if (base.empty() || base == "." || base == "..")
            base = "input";
        std::string name = base + ".xml";
        // Every candidate is checked against all names given so far, including numbered ones:
        // inputs "x-2", "x", "x" give "x-2.xml", "x.xml", "x-3.xml".
        for (int n = 2; taken.count(name) != 0; ++n)
            name = base + "-" + std::to_string(n) + ".xml";
        // Must come before the move below, which gives up the string's contents.
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace brivelstone::cli
