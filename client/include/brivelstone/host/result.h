// SPDX-License-Identifier: Apache-2.0
// A result document read without an XML library: the few figures most hosts
// want (the Traditional values or the Raw block, the silence skipped and the
// audio analysed), or the whole document as the module writes it. The
// document is the module's own, so this reader knows its exact form.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brivelstone {

class ResultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Result {
    bool raw = false;             // DATA holds the Raw block, not values
    std::vector<int32_t> values;  // the Traditional values
    std::vector<uint8_t> raw_block;
    uint32_t offset_ms = 0;    // leading silence skipped
    uint32_t duration_ms = 0;  // audio analysed
};

// Throws ResultError naming what is missing or malformed.
Result parse_result(const std::string& document);

// Everything the document says, for hosts that show it whole.
struct ResultDocument : Result {
    std::string algorithm;       // ALG
    std::string version;         // VERSION
    uint32_t data_count = 0;     // DATA COUNT: the values, or the bytes of the Raw block
    uint32_t raw_frames = 0;     // the frame count in the Raw block's header
    uint32_t comp_time_ms = 0;   // COMP_TIME
    uint32_t total_time_ms = 0;  // TOTAL_TIME
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t sample_size = 0;
    std::optional<std::string> work_order_id;
    // The echoed BV_CONFIG settings, in document order.
    std::vector<std::pair<std::string, std::string>> config;

    // An echoed setting, or nothing when the document does not carry it.
    std::optional<std::string> config_value(const std::string& key) const;
};

// The whole document: also its algorithm and version, timings, the audio's
// format, the work order and the echoed settings, with texts decoded as an
// XML reader decodes them. Throws ResultError naming what is missing or
// malformed.
ResultDocument read_result_document(const std::string& document);

// The bytes of standard Base64 text (padded to whole groups of four, as the
// module writes it); throws ResultError for any other text.
std::vector<uint8_t> decode_base64(const std::string& text);

}  // namespace brivelstone
