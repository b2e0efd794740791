// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/audio_tags.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "brivelstone/kit/text_escape.h"

namespace brivelstone::kit {
namespace {

// Milliseconds: 12.3456 seconds is written as "12.346".
constexpr int kDurationDecimals = 3;

// Latin-1 bytes as UTF-8: each byte is the code point of its value.
std::string latin1_as_utf8(const std::string& text) {
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8.push_back(c);
        } else {
            // The shift binds tighter than the or. For 0xE9, the top two bits give 0xC3 and the
            // low six give 0xA9, the UTF-8 form of U+00E9.
            utf8.push_back(static_cast<char>(0xC0 | byte >> 6));
            utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return utf8;
}

// The cut at the first NUL comes before the UTF-8 check, so stray bytes after it cannot cause a
// Latin-1 conversion. Trimming matches ASCII whitespace only and so cannot split a multi-byte
// character.
std::string tag_text(std::string text) {
    text = text.substr(0, text.find('\0'));
    if (!is_valid_utf8(text))
        text = latin1_as_utf8(text);
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto first = std::find_if_not(text.begin(), text.end(), is_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
    // For text of whitespace alone, first is the end and last the beginning, so the result is
    // empty.
    return first < last ? std::string(first, last) : std::string();
}

std::string seconds_text(double seconds) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed,
                                       kDurationDecimals);
    return written.ec == std::errc() ? std::string(text, written.ptr) : std::string();
}

}  // namespace

TagMetadata tag_metadata(const AudioTags& tags, double duration_seconds) {
    TagMetadata metadata;
    for (const auto& [key, value] :
         {std::pair{"title", &tags.title}, {"artist", &tags.artist}, {"album", &tags.album}}) {
        std::string text = tag_text(*value);
        if (!text.empty())
            metadata.emplace_back(key, std::move(text));
    }
    // NaN, infinite and negative durations are left out.
    if (std::isfinite(duration_seconds) && duration_seconds >= 0)
        metadata.emplace_back("duration", seconds_text(duration_seconds));
    return metadata;
}

TagMetadata with_tags(TagMetadata given, const TagMetadata& tags) {
    // Only the pairs given at the start block a tag; two tags sharing a key that was not given are
    // both added.
    const size_t given_count = given.size();
    for (const auto& tag : tags) {
        // Recomputed for each tag because push_back may reallocate and invalidate iterators.
        const auto end = given.begin() + static_cast<std::ptrdiff_t>(given_count);
        if (std::none_of(given.begin(), end,
                         [&tag](const auto& pair) { return pair.first == tag.first; }))
            given.push_back(tag);
    }
    return given;
}

}  // namespace brivelstone::kit
