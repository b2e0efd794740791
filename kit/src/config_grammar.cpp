// SPDX-License-Identifier: Apache-2.0
// The module's tokenizer and parser (src/xml) step for step: the same modes,
// the same tokens and the same refusals, so that a text passes here exactly
// when the module builds a tree of it. Only the failure is described more.
#include "brivelstone/kit/config_grammar.h"

#include <cstdint>
#include <cstring>

#include "brivelstone/kit/config_text.h"
#include "brivelstone/kit/text_escape.h"

namespace brivelstone::kit {
namespace {

// The root counts as level 1, so an element may sit at level 256 and only a child of it is
// refused.
constexpr size_t kMaxDepth = 256;       // the module's XML_MAX_DEPTH
constexpr size_t kMaxAttributes = 256;  // the module's XML_MAX_ATTRIBUTES
constexpr std::string_view kConfigName = "BV_CONFIG";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDeclarationStart = "<?xml";
constexpr uint64_t kLastCodePoint = 0x10FFFF;
constexpr const char* kIgnored = ": the module would ignore the whole text and use its defaults";

// Plain ASCII ranges, so the answer does not depend on the locale, and bytes of 0x80 and above
// never belong to a name. The parameter is unsigned, as a signed char would turn those bytes
// negative.
bool is_name_char(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '_';
}

// Tab, line feed, vertical tab, form feed, carriage return and blank. check_config_text skips the
// same six bytes after the root element, so the two sets have to stay alike.
bool is_space(unsigned char byte) {
    return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20;
}

// None means that no token is complete yet and keeps the loop in next() running. Slash is a '/'
// that no '>' follows at once; the parser has no place for it, so it ends in a refusal.
enum class Token { None, TagOpen, TagClose, EndTagOpen, Equals, Word, Slash, EmptyTagClose };
// Each finished token leaves the mode at Tag or Content; the other six are passed through within
// one call of next().
enum class Mode { Tag, AfterLt, AfterSlash, Name, QuoteStart, Quoted, Content, Text };

// What the module calls XML_BAD_CHARACTER, XML_UNEXPECTED_END and
// XML_SYNTAX_ERROR, with where it happened.
struct Refusal {
    std::string what;
    bool ignored = true;  // the module would ignore the text; false: it refuses it
};

// Unwinds the parse from whatever depth it has reached; read_config_as_module catches the Refusal
// and turns it into a ConfigError.
[[noreturn]] void refuse(const std::string& what) {
    throw Refusal{what};
}

// Texts beyond the module's limits, which it refuses with its own reason.
[[noreturn]] void refuse_limit(const std::string& what) {
    throw Refusal{what, false};
}

std::string at_byte(size_t position) {
    return " at byte " + std::to_string(position);
}

// Why a byte cannot stand inside a tag, named after the construct it starts.
std::string bad_character_reason(std::string_view input, size_t position) {
    // The caller stands on an existing byte, so rest is not empty and front() may be read.
    // after_lt looks one byte back because the tokenizer reports TagOpen with its position already
    // past the '<', and the messages therefore give position - 1. For a "<!DOCTYPE" at byte 10 the
    // refusal comes at 11 and the message names byte 10.
    const std::string_view rest = input.substr(position);
    const bool after_lt = position > 0 && input[position - 1] == '<';
    if (after_lt && rest.substr(0, 3) == "!--")
        return "it holds an XML comment" + at_byte(position - 1);
    if (after_lt && rest.substr(0, 8) == "![CDATA[")
        return "it holds a CDATA section" + at_byte(position - 1);
    if (after_lt && rest.substr(0, 8) == "!DOCTYPE")
        return "it holds a document type declaration" + at_byte(position - 1);
    if (after_lt && rest.front() == '!')
        return "it holds a '<!' declaration" + at_byte(position - 1);
    if (after_lt && rest.front() == '?') {
        return "it holds a processing instruction" + at_byte(position - 1) +
               " (only a leading <?xml ...?> declaration is read)";
    }
    const auto byte = static_cast<unsigned char>(rest.front());
    if (byte == '\'') {
        return "it holds a single-quoted attribute value" + at_byte(position) +
               " (the module reads double quotes only)";
    }
    const std::string shown = byte >= 0x20 && byte < 0x7F
                                  ? "'" + std::string(1, static_cast<char>(byte)) + "'"
                                  : "the byte " + std::to_string(byte);
    return "it has " + shown + " inside a tag" + at_byte(position) +
           " (the module's names are A-Z, a-z, 0-9 and _)";
}

// Cuts the text into tokens on demand, one for each call of next(). It holds views into the input
// and no copy, so the text has to outlive it, and copying a Tokenizer is a cheap way to look ahead
// without moving the original.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view input, size_t position) : in_(input), at_(position) {}

    Token kind() const { return kind_; }
    std::string_view word() const { return word_; }
    // The offset of the first byte not yet consumed: just past the '>' for TagClose, but at the
    // byte that ended it for an unquoted name or a run of text.
    size_t position() const { return at_; }

    void next() {
        kind_ = Token::None;
        word_ = {};
        // A local is enough: a name, value or text run begins and ends within one call, or the
        // input runs out and the call refuses it.
        size_t start = 0;
        while (at_ < in_.size() && kind_ == Token::None) {
            const auto byte = static_cast<unsigned char>(in_[at_]);
            switch (mode_) {
                case Mode::Tag:
                    step_tag(byte, start);
                    break;
                case Mode::AfterLt:
                    if (byte == '/') {
                        ++at_;
                        kind_ = Token::EndTagOpen;
                    } else {
                        kind_ = Token::TagOpen;
                    }
                    mode_ = Mode::Tag;
                    break;
                case Mode::AfterSlash:
                    // The '/' and the '>' must touch: "/>" gives EmptyTagClose, while "/ >" gives
                    // Slash. element() relies on this when it steps back two bytes to find the
                    // '/'.
                    if (byte == '>') {
                        ++at_;
                        kind_ = Token::EmptyTagClose;
                        mode_ = Mode::Content;
                    } else {
                        kind_ = Token::Slash;
                        mode_ = Mode::Tag;
                    }
                    break;
                case Mode::Name:
                    if (is_name_char(byte)) {
                        ++at_;
                    } else {
                        // The ending byte is not consumed, as it may be a token of its own: in
                        // "a=" the '=' ends the name and becomes the Equals of the next call.
                        finish_word(start);
                        mode_ = Mode::Tag;
                    }
                    break;
                case Mode::QuoteStart:
                    ++at_;
                    if (byte == '"') {
                        kind_ = Token::Word;  // the empty string
                        mode_ = Mode::Tag;
                    } else {
                        start = at_ - 1;
                        mode_ = Mode::Quoted;
                    }
                    break;
                case Mode::Quoted:
                    if (byte == '"') {
                        finish_word(start);
                        ++at_;
                        mode_ = Mode::Tag;
                    } else {
                        ++at_;
                    }
                    break;
                case Mode::Content:
                    // Blanks before a run of text are dropped, but those after it stay in the
                    // word: " 12 " yields "12 ", and content of blanks alone yields no Word at
                    // all.
                    if (is_space(byte)) {
                        ++at_;
                    } else if (byte == '<') {
                        mode_ = Mode::Tag;
                    } else {
                        start = at_++;
                        mode_ = Mode::Text;
                    }
                    break;
                case Mode::Text:
                    if (byte == '<') {
                        finish_word(start);
                        mode_ = Mode::Tag;
                    } else {
                        ++at_;
                    }
                    break;
            }
        }
        // Running out of input inside a construct, or asking for a token when none is left, both
        // leave None; next() thus never returns without a token.
        if (kind_ == Token::None)
            refuse("it is not well-formed XML (it ends before the root element is closed)");
    }

private:
    void step_tag(unsigned char byte, size_t& start) {
        if (is_space(byte)) {
            ++at_;
        } else if (byte == '<') {
            ++at_;
            mode_ = Mode::AfterLt;
        } else if (byte == '>') {
            ++at_;
            kind_ = Token::TagClose;
            mode_ = Mode::Content;
        } else if (byte == '=') {
            ++at_;
            kind_ = Token::Equals;
        } else if (byte == '"') {
            ++at_;
            mode_ = Mode::QuoteStart;
        } else if (byte == '/') {
            ++at_;
            mode_ = Mode::AfterSlash;
        } else if (is_name_char(byte)) {
            start = at_++;
            mode_ = Mode::Name;
        } else {
            refuse(bad_character_reason(in_, at_));
        }
    }

    void finish_word(size_t start) {
        kind_ = Token::Word;
        word_ = in_.substr(start, at_ - start);
    }

    std::string_view in_;
    size_t at_;
    Mode mode_ = Mode::Tag;
    Token kind_ = Token::None;
    std::string_view word_;
};

// A text or value decoded as the module decodes it: the five entities,
// decimal and "&#x" hexadecimal references; any other "&" stays as it is.
std::string decode(std::string_view raw) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    // One pass from left to right, in which decoded characters are not looked at again: "&amp;lt;"
    // becomes "&lt;" and not '<'.
    std::string out;
    size_t at = 0;
    while (at < raw.size()) {
        if (raw[at] != '&') {
            out += raw[at++];
            continue;
        }
        const std::string_view rest = raw.substr(at);
        bool matched = false;
        for (const auto& [name, replacement] : kEntities) {
            if (rest.substr(0, name.size()) == name) {
                out += replacement;
                at += name.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // A reference: digits up to ";", at least one.
        const bool hex = rest.size() > 2 && rest[1] == '#' && rest[2] == 'x';
        const size_t first = hex ? 3 : 2;
        size_t end = first;
        uint64_t value = 0;
        bool wide = false;
        // Four bytes make the shortest reference, as in "&#9;". For "&#x41;" the loop takes end
        // from 3 to 5 and value to 4 * 16 + 1 = 65, the letter A; at then moves on by 6.
        if (rest.size() >= 4 && rest[1] == '#') {
            for (; end < rest.size(); ++end) {
                const char c = rest[end];
                const int digit = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                if (digit < 0)
                    break;
                value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
                // Kept once set, since a long run of digits can wrap the 64-bit value back into
                // the permitted range.
                wide = wide || value > kLastCodePoint;
            }
        }
        if (rest.size() >= 4 && rest[1] == '#' && end < rest.size() && rest[end] == ';' &&
            end > first) {
            // The module's arithmetic wraps and its encoder goes past Unicode:
            // such a reference would not mean what it says.
            if (wide) {
                refuse("it holds a character reference beyond U+10FFFF" + std::string(" ('") +
                       std::string(rest.substr(0, end + 1)) + "')");
            }
            // UTF-8 in one to four bytes, by the size of the code point. "&#8364;" is 0x20AC and
            // takes the third branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. The
            // narrowing to 32 bits loses nothing, as larger values were refused above.
            const auto code = static_cast<uint32_t>(value);
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            at += end + 1;
            continue;
        }
        // No entity or complete reference starts here, so the '&' alone is copied and the bytes
        // after it are read as plain text: "&#x;" has no digits and comes out unchanged.
        out += '&';
        ++at;
    }
    return out;
}

// An empty quoted value is a Word as well, which is why the kind alone does not make a name.
bool is_name_word(const Tokenizer& t) {
    return t.kind() == Token::Word && !t.word().empty();
}

// Where an element's contents go: the root, BV_CONFIG or one of its keys.
enum class Role { Root, Config, Key, Other };

// A recursive descent over the tokens that builds no tree. It notes in reading_ the root's name,
// the place of the first BV_CONFIG under the root and that element's children, and checks the rest
// only for form. It serves one reading, as read() moves the result out.
class Parser {
public:
    Parser(std::string_view input, size_t position) : t_(input, position) {}

    ModuleConfigReading read() {
        t_.next();
        element(Role::Root, 1, nullptr);
        reading_.end = t_.position();
        return std::move(reading_);
    }

private:
    // One element from its "<" (the current token) to its end tag; `key` is
    // the entry of a BV_CONFIG child.
    void element(Role role, size_t depth, ModuleConfigKey* key) {
        if (t_.kind() != Token::TagOpen)
            refuse("it is not well-formed XML (at byte " + std::to_string(t_.position()) + ")");
        t_.next();
        if (!is_name_word(t_))
            refuse("it is not well-formed XML (a tag has no name" + at_byte(t_.position()) + ")");
        // A view into the input, so it still holds when the end tag is compared with it, after the
        // tokenizer has moved on through all the children.
        const std::string_view name = t_.word();
        if (role == Role::Root)
            reading_.root_name = std::string(name);
        if (key != nullptr)
            key->name = std::string(name);
        const bool empty = attributes();
        if (role == Role::Config) {
            // Just past the start tag's ">", or at the "/>" of an empty one.
            reading_.config_content = t_.position() - (empty ? 2 : 0);
            reading_.config_empty = empty;
        }
        if (empty)
            return;
        for (;;) {
            t_.next();
            switch (t_.kind()) {
                // Each run replaces the one before: a key holding "1", an element and then "2"
                // ends with the text "2", and child() has set has_elements for it.
                case Token::Word:
                    if (key != nullptr)
                        key->text = decode(t_.word());  // the last run is the one kept
                    break;
                case Token::TagOpen:
                    // Tested before going down, which also bounds the recursion of element() and
                    // child().
                    if (depth == kMaxDepth)
                        refuse_limit("it nests elements deeper than 256 levels");
                    child(role, depth, key);
                    break;
                case Token::EndTagOpen:
                    t_.next();
                    if (t_.kind() != Token::Word || t_.word() != name) {
                        refuse("it is not well-formed XML (an end tag" + at_byte(t_.position()) +
                               " does not close <" + escape_for_terminal(name) + ">)");
                    }
                    t_.next();
                    if (t_.kind() != Token::TagClose)
                        refuse("it is not well-formed XML (an end tag is not closed" +
                               at_byte(t_.position()) + ")");
                    return;
                default:
                    refuse("it is not well-formed XML (at byte " + std::to_string(t_.position()) +
                           ")");
            }
        }
    }

    void child(Role role, size_t depth, ModuleConfigKey* key) {
        if (key != nullptr)
            key->has_elements = true;
        // The name comes with the next token; peek at it through a copy.
        Tokenizer ahead = t_;
        ahead.next();
        const bool named = is_name_word(ahead);
        const bool config = role == Role::Root && named && ahead.word() == kConfigName;
        // The count rises for each BV_CONFIG directly under the root, but only the first is read
        // as Config. A later one goes to Other, so keys and config_content describe the first, and
        // config_count tells the caller that there were more.
        if (config && ++reading_.config_count == 1) {
            element(Role::Config, depth + 1, nullptr);
        } else if (role == Role::Config && named) {
            // Filled through the pointer and added once its end tag has been read, so keys follows
            // the order of the text, duplicates included.
            ModuleConfigKey entry;
            element(Role::Key, depth + 1, &entry);
            reading_.keys.push_back(std::move(entry));
        } else {
            element(Role::Other, depth + 1, nullptr);
        }
    }

    // The start tag's attributes up to its ">"; true for "/>".
    bool attributes() {
        size_t count = 0;
        for (;;) {
            t_.next();
            if (t_.kind() == Token::EmptyTagClose)
                return true;
            if (t_.kind() == Token::TagClose)
                return false;
            if (!is_name_word(t_))
                refuse("it is not well-formed XML (in a tag" + at_byte(t_.position()) + ")");
            // Tested before counting, so 256 attributes pass and the next one is refused.
            if (count == kMaxAttributes)
                refuse_limit("a tag has more than 256 attributes");
            ++count;
            t_.next();
            if (t_.kind() != Token::Equals)
                refuse("it is not well-formed XML (an attribute has no value" +
                       at_byte(t_.position()) + ")");
            t_.next();
            if (t_.kind() != Token::Word)
                refuse("it is not well-formed XML (an attribute has no value" +
                       at_byte(t_.position()) + ")");
        }
    }

    Tokenizer t_;
    ModuleConfigReading reading_;
};

// The optional declaration, as the module reads it; the offset of what follows.
size_t read_prolog(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && is_space(static_cast<unsigned char>(text[at])))
        ++at;
    // Looked for before the '<' test, which would refuse the mark too, but only as a missing root
    // element.
    if (text.substr(at, kByteOrderMark.size()) == kByteOrderMark)
        refuse("it starts with a UTF-8 byte-order mark, which the module does not read");
    if (at == text.size() || text[at] != '<' || text.size() - at < 2)
        refuse("it has no root element");
    if (text[at + 1] != '?')
        return at;
    if (text.substr(at, kDeclarationStart.size()) != kDeclarationStart)
        refuse("it starts with a processing instruction other than <?xml ...?>");
    // The search ignores quotes, so the first '?' after "<?xml" has to be the closing one. In
    // <?xml version="1.0"?> it is byte 19, and 21 is returned as the place where the tokenizer
    // starts.
    const size_t question = text.find('?', at + kDeclarationStart.size());
    if (question == std::string_view::npos || question + 1 == text.size() ||
        text[question + 1] != '>') {
        refuse("its <?xml ...?> declaration is not closed by its first '?>'");
    }
    return question + 2;
}

}  // namespace

// Makes a copy of the text that asks for Raw by putting the key in front of all others in
// BV_CONFIG. An OUTPUT_FORMAT already there stays behind it, and of two equal keys the module
// reads the first. The reading must come from this very text and have found a BV_CONFIG, as its
// offsets are applied as they are.
std::string config_text_asking_raw(std::string_view text, const ModuleConfigReading& reading) {
    constexpr std::string_view kRaw = "<OUTPUT_FORMAT>Raw</OUTPUT_FORMAT>";
    std::string asking(text.substr(0, reading.config_content));
    // An empty element has to be opened up. In <R><BV_CONFIG/></R> config_content is 13, the place
    // of the '/': the first 13 bytes get a ">", the key and an end tag, and copying goes on at 15,
    // after the "/>".
    if (reading.config_empty) {
        asking += ">";
        asking += kRaw;
        asking += "</";
        asking += kConfigName;
        asking += ">";
        asking += text.substr(reading.config_content + 2);
    } else {
        asking += kRaw;
        asking += text.substr(reading.config_content);
    }
    return asking;
}

ModuleConfigReading read_config_as_module(std::string_view text) {
    try {
        // The parser gets the whole text and a starting offset rather than a shortened text, so
        // that byte positions in messages and in the reading count from the start of the text.
        return Parser(text, read_prolog(text)).read();
    } catch (const Refusal& refusal) {
        throw ConfigError(refusal.what + (refusal.ignored ? kIgnored : " (the module refuses it)"));
    }
}

}  // namespace brivelstone::kit
