// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/host/result.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace brivelstone {
namespace {

// Byte offset of the frame count in the Raw block's header: version,
// skipped samples, state version, band count, then the frame count.
constexpr size_t kRawFrameCountOffset = 16;

// The part of a document an element is looked for in: [begin, end).
struct Span {
    // The defaults cover the whole document: no offset reaches npos, so the checks against end
    // then exclude nothing.
    size_t begin = 0;
    size_t end = std::string::npos;
};

// An element <NAME ...>...</NAME>: the opening tag's attributes, and where
// its content lies in the document (not copied: it may be a long Raw block).
struct Element {
    // Starts with the blank that follows the element's name, which attribute() relies on; empty
    // when ">" follows the name at once.
    std::string attributes;
    // Offsets into the document the element was found in, so they mean nothing with another
    // string.
    Span inside;
};

std::string content(const std::string& document, const Element& element) {
    return document.substr(element.inside.begin, element.inside.end - element.inside.begin);
}

// The first element called `name` in `within`, or nothing.
std::optional<Element> find_element(const std::string& document, const std::string& name,
                                    Span within = {}) {
    const std::string open = "<" + name;
    size_t start = within.begin;
    for (;;) {
        // The search runs through the document itself rather than the span, so a hit at or past
        // within.end counts as not found.
        start = document.find(open, start);
        if (start == std::string::npos || start >= within.end)
            return std::nullopt;
        const char after =
            start + open.size() < document.size() ? document[start + open.size()] : '\0';
        // A longer name that merely begins the same must not match: looking for DATA, "<DATA_X>"
        // is passed over because "_" follows.
        if (after == ' ' || after == '>')
            break;
        start += open.size();
    }
    // The tag ends at the first ">" outside its quoted values, which may hold
    // ">" as they are.
    size_t tag_end = start + open.size();
    // Starts just after the name and flips at each double quote, so in <A B="x>y"> the ">" after x
    // is skipped and the last one ends the tag.
    for (bool quoted = false; tag_end < document.size(); ++tag_end) {
        if (document[tag_end] == '"')
            quoted = !quoted;
        else if (document[tag_end] == '>' && !quoted)
            break;
    }
    // An opening tag that never ends is marked with npos, so the search for the closing tag fails
    // too and the error below is raised.
    if (tag_end >= document.size())
        tag_end = std::string::npos;
    const size_t close = document.find("</" + name + ">", tag_end);
    // The closing tag must start inside the span as well. Otherwise an unclosed child would borrow
    // a closing tag from beyond its parent.
    if (tag_end == std::string::npos || close == std::string::npos || close >= within.end)
        throw ResultError("result document: " + name + " is not closed");
    return Element{document.substr(start + open.size(), tag_end - start - open.size()),
                   {tag_end + 1, close}};
}

// For elements the document must have; find_element is called directly where absence is allowed,
// as for WORKORDER_ID and BV_CONFIG.
Element element(const std::string& document, const std::string& name, Span within = {}) {
    std::optional<Element> found = find_element(document, name, within);
    if (!found)
        throw ResultError("result document: no " + name + " element");
    return std::move(*found);
}

// The value as the module wrote it, still escaped; empty when it is not there.
std::string attribute(const Element& from, const std::string& name) {
    // The leading blank makes the name match whole: TYPE is not found inside a name that merely
    // ends in TYPE.
    const std::string key = " " + name + "=\"";
    const size_t start = from.attributes.find(key);
    if (start == std::string::npos)
        return "";
    const size_t value = start + key.size();
    const size_t end = from.attributes.find('"', value);
    return from.attributes.substr(value, end == std::string::npos ? end : end - value);
}

// Takes the whole text or throws: trailing characters, an empty text and a value outside long long
// are all refused. `what` names the figure in the message.
long long number(const std::string& text, const char* what) {
    // strtoll sets errno on overflow but never clears it, so an error left by an earlier call
    // would otherwise look like one here.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) {
        throw ResultError(std::string("result document: ") + what + " is not a number ('" + text +
                          "')");
    }
    return value;
}

// The module writes unsigned figures as their signed 32-bit reading.
uint32_t figure(const std::string& document, const char* name, Span within = {}) {
    // The cast wraps modulo 2^32 and so undoes the signed form: "-1294967296" becomes 3000000000,
    // while figures below 2^31 stay as they are.
    return static_cast<uint32_t>(number(content(document, element(document, name, within)), name));
}

// Appends one code point in one to four bytes. It does not check the range itself;
// decode_reference has already limited the code to 0x10FFFF.
void append_utf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // Two bytes, five bits then six: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Where `text` holds a known reference at `at` ("&amp;", "&#38;"), appends
// what it stands for and returns its length; 0 otherwise (the "&" then
// stays as it is, as XML readers leave what they do not know).
size_t decode_reference(const std::string& text, size_t at, std::string& out) {
    static const std::pair<const char*, char> kNamed[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, character] : kNamed) {
        // Near the end of the text compare() takes the shorter rest, which then differs from the
        // name, so a cut-off reference does not match.
        if (text.compare(at, std::strlen(name), name) == 0) {
            out += character;
            return std::strlen(name);
        }
    }
    if (text.compare(at, 2, "&#") != 0)
        return 0;
    // Only a small "x" marks hexadecimal, as XML has it; after "&#X" the "X" is no digit and the
    // reference is left undecoded.
    const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
    const size_t digits = at + (hex ? 3 : 2);
    const size_t end = text.find(';', digits);
    constexpr unsigned long kLastCode = 0x10FFFF;
    // Without a ";" or without digits ("&#;") this is no reference. Nothing has been added to
    // `out` at this point, so the caller can copy the "&" itself.
    if (end == std::string::npos || end == digits)
        return 0;
    unsigned long code = 0;
    for (size_t i = digits; i < end; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0)
            return 0;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        // Checked after each digit, so the code is at most 0x10FFFF before the next multiplication
        // and a long run of digits cannot overflow it.
        if (code > kLastCode)
            return 0;
    }
    append_utf8(out, code);
    // The length counts from the "&" through the ";": 6 for "&#233;".
    return end + 1 - at;
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Element text or an attribute value as an XML reader gives it: references
// decoded, line ends made "\n"; in an attribute every tab and line end one
// blank; text of blanks and line ends alone is no text.
std::string decode_text(const std::string& text, bool attribute_value) {
    std::string out;
    // Tested before references are decoded, so a blank written as "&#32;" counts as text and is
    // kept.
    if (!attribute_value && std::all_of(text.begin(), text.end(), is_xml_space))
        return out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '&') {
            // What a reference stands for goes straight to `out` and past the line-end rule below:
            // "&#10;" in an attribute stays a line feed, while a bare one becomes a blank.
            if (const size_t length = decode_reference(text, at, out)) {
                at += length;
                continue;
            }
        }
        if (c == '\r' || (attribute_value && (c == '\n' || c == '\t'))) {
            out += attribute_value ? ' ' : '\n';
            // "\r\n" is consumed as a pair and gives one character; a lone "\r", "\n" or tab
            // advances by one.
            at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
            continue;
        }
        out += c;
        ++at;
    }
    return out;
}

// The element children of BV_CONFIG, in order, as name and decoded text.
std::vector<std::pair<std::string, std::string>> settings_in(const std::string& document,
                                                             Span within) {
    std::vector<std::pair<std::string, std::string>> settings;
    size_t at = within.begin;
    for (;;) {
        const size_t start = document.find('<', at);
        if (start == std::string::npos || start >= within.end)
            break;
        const size_t name_end = document.find_first_of(" />", start + 1);
        if (name_end == std::string::npos || name_end >= within.end)
            throw ResultError("result document: BV_CONFIG holds an unclosed element");
        const std::string name = document.substr(start + 1, name_end - start - 1);
        // Searching from the setting's own "<" finds this very element, even when an earlier
        // setting has the same name; the span keeps its closing tag within BV_CONFIG.
        const Element setting = element(document, name, {start, within.end});
        // Its text up to an element it holds, as its first text is read.
        const std::string text = content(document, setting);
        // For <A>1<B>2</B></A> this stores A with "1".
        settings.emplace_back(name, decode_text(text.substr(0, text.find('<')), false));
        // Going on after the closing tag skips whatever the setting holds, so nested elements do
        // not become settings of their own.
        at = setting.inside.end + name.size() + 3;  // past "</NAME>"
    }
    return settings;
}

// The six-bit value of a Base64 character, or -1 for anything else, "=" included; decode_base64
// deals with padding before it asks here.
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

std::vector<uint8_t> decode_base64(const std::string& text) {
    // Whole groups also keep the reads of text[i + 3] below inside the text. An empty text passes
    // and gives no bytes.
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
            // Padding may stand only in the last group, as its fourth character or as its third
            // and fourth. Any other "=" goes to base64_value, gets -1 and is refused.
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                v[k] = 0;
                ++padding;
            } else {
                v[k] = base64_value(c);
                if (v[k] < 0 || padding > 0)
                    throw ResultError("result document: bad Base64 character");
            }
        }
        // Four six-bit values make 24 bits, sent out from the top: "TWFu" gives 0x4D616E and three
        // bytes, "TQ==" gives 0x4D0000, of which just 0x4D is kept.
        const uint32_t group = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2)
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

// Looks for its elements in the whole document, taking the first DATA, OFFSET and DURATION it
// meets. ENCODING alone decides between the Raw block and the list of values.
Result parse_result(const std::string& document) {
    Result result;
    const Element data = element(document, "DATA");
    if (attribute(data, "ENCODING") == "Base64") {
        result.raw = true;
        result.raw_block = decode_base64(content(document, data));
    } else {
        const std::string values = content(document, data);
        const char* p = values.c_str();
        for (;;) {
            while (*p == ' ')
                ++p;
            if (*p == '\0')
                break;
            char* end = nullptr;
            const long value = std::strtol(p, &end, 10);
            // strtol leaves `end` at `p` when it finds no number; without this check the loop
            // would stay on the same character for ever.
            if (end == p)
                throw ResultError("result document: DATA holds a value that is not a number");
            result.values.push_back(static_cast<int32_t>(value));
            p = end;
        }
        // A missing COUNT arrives as an empty text, which number() refuses. The comparison catches
        // a list that was cut short.
        const long long count = number(attribute(data, "COUNT"), "DATA COUNT");
        if (count != static_cast<long long>(result.values.size())) {
            throw ResultError("result document: DATA COUNT is " + std::to_string(count) +
                              " but it holds " + std::to_string(result.values.size()) + " values");
        }
    }
    result.offset_ms = figure(document, "OFFSET");
    result.duration_ms = figure(document, "DURATION");
    return result;
}

// With a repeated name the first setting in document order wins.
std::optional<std::string> ResultDocument::config_value(const std::string& key) const {
    for (const auto& [name, value] : config) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// Adds to parse_result the parts it leaves out and confines its own searches to FINGERPRINT, and
// the audio's figures to AUDIO. An absent work order or BV_CONFIG is no error; the other elements
// must be there.
ResultDocument read_result_document(const std::string& document) {
    const Element root = element(document, "FINGERPRINT");
    const Element data = element(document, "DATA", root.inside);
    const std::string type = attribute(data, "TYPE");
    const std::string encoding = attribute(data, "ENCODING");
    const bool raw = type == "BINARY" && encoding == "Base64";
    // rfind with position 0 asks whether the type begins with "SIGNED_INT_", whatever the width
    // after it. The type is compared as written and decoded just for the message.
    if (!raw && !(type.rfind("SIGNED_INT_", 0) == 0 && encoding == "ASCII"))
        throw ResultError("result document: DATA of unknown type '" + decode_text(type, true) +
                          "'");

    ResultDocument result;
    // Assigns the base part alone; the fields ResultDocument adds are filled in below.
    static_cast<Result&>(result) = parse_result(document);
    result.algorithm = decode_text(attribute(root, "ALG"), true);
    result.version = decode_text(attribute(root, "VERSION"), true);
    result.data_count = static_cast<uint32_t>(number(attribute(data, "COUNT"), "DATA COUNT"));
    // The four bytes of the count must be present, so a block under 20 bytes leaves raw_frames at
    // 0.
    if (raw && result.raw_block.size() >= kRawFrameCountOffset + 4) {
        const uint8_t* p = result.raw_block.data() + kRawFrameCountOffset;
        // Least significant byte first, whatever the host's byte order: 2C 01 00 00 reads as 300.
        result.raw_frames =
            uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    result.comp_time_ms = figure(document, "COMP_TIME", root.inside);
    result.total_time_ms = figure(document, "TOTAL_TIME", root.inside);
    const Span audio = element(document, "AUDIO", root.inside).inside;
    result.channels = figure(document, "CHANNELS", audio);
    result.sample_rate = figure(document, "SAMPLE_RATE", audio);
    result.sample_size = figure(document, "SAMPLE_SIZE", audio);
    // Replaces the offset and duration parse_result took from the whole document with those inside
    // AUDIO.
    result.offset_ms = figure(document, "OFFSET", audio);
    result.duration_ms = figure(document, "DURATION", audio);
    // An element that is there but empty gives an empty identifier, which stays distinct from
    // having no work order.
    if (const std::optional<Element> id = find_element(document, "WORKORDER_ID", root.inside))
        result.work_order_id = decode_text(content(document, *id), false);
    if (const std::optional<Element> config = find_element(document, "BV_CONFIG", root.inside))
        result.config = settings_in(document, config->inside);
    return result;
}

}  // namespace brivelstone
