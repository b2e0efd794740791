// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/result_document_reader.h"

#include <brivelstone/host/result.h>

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

namespace brivelstone::kit {
namespace {

// Byte offset of the frame count in the engine Raw block: version, skipped
// samples, state version, band count, then the frame count.
constexpr size_t kRawFrameCountOffset = 16;

int64_t parse_integer(const char* text, const char* what) {
    int64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (*text == '\0' || error != std::errc() || rest != end) {
        throw ResultDocumentError(std::string("result document: ") + what + " is not a number ('" +
                                  text + "')");
    }
    return value;
}

// The module writes unsigned figures as their signed 32-bit reading.
uint32_t unsigned_field(const pugi::xml_node& parent, const char* name) {
    const pugi::xml_node node = parent.child(name);
    if (!node) {
        throw ResultDocumentError(std::string("result document: no ") + name + " element");
    }
    return static_cast<uint32_t>(parse_integer(node.child_value(), name));
}

}  // namespace

std::optional<std::string> ResultDocument::config_value(const std::string& key) const {
    for (const auto& [name, value] : config) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

ResultDocument parse_result_document(const std::string& text) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_string(text.c_str());
    if (!parsed) {
        throw ResultDocumentError(std::string("result document does not parse: ") +
                                  parsed.description());
    }
    const pugi::xml_node root = document.child("FINGERPRINT");
    if (!root)
        throw ResultDocumentError("result document: no FINGERPRINT root");

    ResultDocument result;
    result.algorithm = root.attribute("ALG").value();
    result.version = root.attribute("VERSION").value();

    const pugi::xml_node data = root.child("DATA");
    if (!data)
        throw ResultDocumentError("result document: no DATA element");
    const std::string type = data.attribute("TYPE").value();
    const std::string encoding = data.attribute("ENCODING").value();
    if (type == "BINARY" && encoding == "Base64") {
        result.raw_block = true;
        result.base64 = data.child_value();
        result.raw_bytes =
            static_cast<uint32_t>(parse_integer(data.attribute("COUNT").value(), "DATA COUNT"));
        std::vector<uint8_t> bytes;
        try {
            bytes = decode_base64(result.base64);
        } catch (const ResultError& error) {
            throw ResultDocumentError(error.what());
        }
        if (bytes.size() >= kRawFrameCountOffset + 4) {
            const uint8_t* p = bytes.data() + kRawFrameCountOffset;
            result.raw_frames =
                uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        }
    } else if (type.rfind("SIGNED_INT_", 0) == 0 && encoding == "ASCII") {
        const std::string values = data.child_value();
        const char* p = values.c_str();
        const char* end = p + values.size();
        while (p < end) {
            while (p < end && *p == ' ')
                ++p;
            if (p == end)
                break;
            int32_t value = 0;
            const auto [rest, error] = std::from_chars(p, end, value);
            if (error != std::errc()) {
                throw ResultDocumentError(
                    "result document: DATA holds a value that is not a number");
            }
            result.values.push_back(value);
            p = rest;
        }
        const int64_t count = parse_integer(data.attribute("COUNT").value(), "DATA COUNT");
        if (count != static_cast<int64_t>(result.values.size())) {
            throw ResultDocumentError("result document: DATA COUNT is " + std::to_string(count) +
                                      " but it holds " + std::to_string(result.values.size()) +
                                      " values");
        }
    } else {
        throw ResultDocumentError("result document: DATA of unknown type '" + type + "'");
    }

    result.comp_time_ms = unsigned_field(root, "COMP_TIME");
    result.total_time_ms = unsigned_field(root, "TOTAL_TIME");
    const pugi::xml_node audio = root.child("AUDIO");
    if (!audio)
        throw ResultDocumentError("result document: no AUDIO element");
    result.channels = unsigned_field(audio, "CHANNELS");
    result.sample_rate = unsigned_field(audio, "SAMPLE_RATE");
    result.sample_size = unsigned_field(audio, "SAMPLE_SIZE");
    result.offset_ms = unsigned_field(audio, "OFFSET");
    result.duration_ms = unsigned_field(audio, "DURATION");
    if (const pugi::xml_node id = root.child("WORKORDER_ID")) {
        result.work_order_id = id.child_value();
    }
    for (const pugi::xml_node setting : root.child("BV_CONFIG").children()) {
        if (setting.type() == pugi::node_element) {
            result.config.emplace_back(setting.name(), setting.child_value());
        }
    }
    return result;
}

}  // namespace brivelstone::kit
