// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/result.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brivelstone {
namespace {

// The text between <NAME ...> and </NAME>, and the opening tag's attributes.
struct Element {
    // Keeps the space in front of the first attribute, which attribute() needs for its search key.
    std::string attributes;
    std::string content;
};

// Finds the first element of that name by plain text search. For <DATA COUNT="2">5 7</DATA> the
// attributes are ' COUNT="2"' and the content is '5 7'. Entities are not decoded, and a missing or
// unclosed element throws.
Element element(const std::string& document, const std::string& name) {
    const std::string open = "<" + name;
    size_t start = 0;
    for (;;) {
        start = document.find(open, start);
        if (start == std::string::npos)
            throw ResultError("result document: no " + name + " element");
        const char after =
            start + open.size() < document.size() ? document[start + open.size()] : '\0';
        // The name must end here, so a search for DATA skips a tag such as <DATASET> and goes on
        // behind it.
        if (after == ' ' || after == '>')
            break;
        start += open.size();
    }
    const size_t tag_end = document.find('>', start);
    // If no '>' was found, this search starts at npos and finds nothing either, so one test below
    // covers both cases.
    const size_t close = document.find("</" + name + ">", tag_end);
    if (tag_end == std::string::npos || close == std::string::npos)
        throw ResultError("result document: " + name + " is not closed");
    return {document.substr(start + open.size(), tag_end - start - open.size()),
            document.substr(tag_end + 1, close - tag_end - 1)};
}

// The space in the key stops COUNT from matching the tail of a longer name such as X_COUNT. A
// missing attribute and an empty one both give an empty string.
std::string attribute(const Element& from, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t start = from.attributes.find(key);
    if (start == std::string::npos)
        return "";
    const size_t value = start + key.size();
    const size_t end = from.attributes.find('"', value);
    return from.attributes.substr(value, end == std::string::npos ? end : end - value);
}

long long number(const std::string& text, const char* what) {
    // strtoll reports overflow only through errno and does not clear it on success, so an older
    // error would otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be used up: "12" passes, while "12 " and "12x" throw.
    if (text.empty() || *end != '\0' || errno != 0)
        throw ResultError(std::string("result document: ") + what + " is not a number");
    return value;
}

// Returns the 6-bit value of a character, or -1 for one outside the alphabet; that includes '=',
// which decode_base64 handles itself.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

}  // namespace

// Turns each group of 4 characters into 3 bytes, less one for each '=' at the end. Empty text
// gives no bytes; line breaks and spaces are rejected.
std::vector<uint8_t> decode_base64(const std::string& text) {
    if (text.size() % 4 != 0)
        throw ResultError("result document: Base64 text length is not a multiple of 4");
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<size_t>(k)];
            const bool last_group = i + 4 == text.size();
            // Padding counts only in the last group, at its final position or at its last two. An
            // '=' elsewhere goes to base64_value and throws.
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++padding;
            } else {
                v[k] = base64_value(c);
                if (v[k] < 0 || padding > 0)
                    throw ResultError("result document: bad Base64 character");
            }
        }
        // Joins four 6-bit values into 24 bits. "TWE=" gives 19, 22, 4 and 0, which make 0x4D6100;
        // with one padding character only 0x4D and 0x61 are stored.
        const uint32_t group = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

// Fills either raw_block or values, depending on the DATA encoding, then reads the two time
// figures that both forms need. Any malformed part throws, so no half-filled Result is returned.
Result parse_result(const std::string& document) {
    Result result;
    const Element data = element(document, "DATA");
    // The comparison is exact and case-sensitive; any other encoding, or none, is read as a list
    // of decimal numbers. COUNT is checked only for that list.
    if (attribute(data, "ENCODING") == "Base64") {
        result.raw = true;
        result.raw_block = decode_base64(data.content);
    } else {
        const char* p = data.content.c_str();
        for (;;) {
            while (*p == ' ')
                ++p;
            if (*p == '\0')
                break;
            char* end = nullptr;
            const long value = std::strtol(p, &end, 10);
            // strtol leaves end at p when it finds no digits; without this test the loop would
            // never advance.
            if (end == p)
                throw ResultError("result document: DATA holds a value that is not a number");
            result.values.push_back(static_cast<int32_t>(value));
            p = end;
        }
        // A DATA element without COUNT fails as well, because number() rejects the empty text that
        // attribute() returns.
        if (number(attribute(data, "COUNT"), "DATA COUNT") !=
            static_cast<long long>(result.values.size())) {
            throw ResultError("result document: DATA COUNT does not match its values");
        }
    }
    // The module writes these figures as their signed 32-bit reading.
    result.offset_ms = static_cast<uint32_t>(number(element(document, "OFFSET").content, "OFFSET"));
    // The cast undoes the signed form: a written -1 becomes 4294967295.
    result.duration_ms =
        static_cast<uint32_t>(number(element(document, "DURATION").content, "DURATION"));
    return result;
}

}  // namespace brivelstone
