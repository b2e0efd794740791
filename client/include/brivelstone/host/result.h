// SPDX-License-Identifier: Apache-2.0
// The few figures most hosts want from a result document, read without an
// XML library: the Traditional values or the Raw block, the silence skipped
// and the audio analysed. The document is the module's own, so this reader
// knows its exact form; use a real XML parser for anything else in it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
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

// The bytes of standard Base64 text (padded to whole groups of four, as the
// module writes it); throws ResultError for any other text.
std::vector<uint8_t> decode_base64(const std::string& text);

}  // namespace brivelstone
