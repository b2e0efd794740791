// SPDX-License-Identifier: Apache-2.0
// The module's result document, read into plain values for the text and
// JSON outputs (the XML output passes the document on untouched).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brivelstone::kit {

class ResultDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ResultDocument {
    std::string algorithm;        // ALG
    std::string version;          // VERSION
    bool raw_block = false;       // DATA holds the Raw block (Base64) instead of values
    std::vector<int32_t> values;  // the Traditional values
    std::string base64;           // the Raw block as the module wrote it
    uint32_t raw_bytes = 0;       // DATA COUNT of the Raw block
    uint32_t raw_frames = 0;      // frame count read from the Raw block's header
    uint32_t comp_time_ms = 0;
    uint32_t total_time_ms = 0;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t sample_size = 0;
    uint32_t offset_ms = 0;
    uint32_t duration_ms = 0;
    std::optional<std::string> work_order_id;
    // The echoed BV_CONFIG settings, in document order.
    std::vector<std::pair<std::string, std::string>> config;

    // An echoed setting, or nothing when the document does not carry it.
    std::optional<std::string> config_value(const std::string& key) const;
};

// Throws ResultDocumentError naming what is missing or malformed.
ResultDocument parse_result_document(const std::string& text);

}  // namespace brivelstone::kit
