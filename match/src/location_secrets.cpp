// SPDX-License-Identifier: Apache-2.0
#include "location_secrets.h"

#include <algorithm>

#include "brivelstone/match/open_store.h"

namespace brivelstone::match {

namespace {

constexpr const char* kHidden = "***";

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
// libpq's isspace in the C locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hex_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX decoded as libpq decodes a URL's parts; anything else is kept as it is.
std::string percent_decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool names_a_secret(const std::string& key) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower.find("password") != std::string::npos;
}

// user:password@ of a URL. libpq takes the credentials up to the first '@'
// before any '/'; a password written with a raw '/', '?' or '@' in it still
// reads as a password to its writer, so the span runs to the last '@' that
// comes before any '?' following the first '@'.
void add_user_password(const std::string& text, size_t prefix, std::vector<SecretSpan>& spans) {
    const size_t first_at = text.find('@', prefix);
    if (first_at == std::string::npos)
        return;
    const size_t colon = text.find(':', prefix);
    if (colon == std::string::npos || colon > first_at)
        return;
    const size_t query = text.find('?', first_at);
    const size_t last_at = text.rfind('@', query == std::string::npos ? query : query - 1);
    spans.push_back({colon + 1, last_at, true});
    // libpq's own reading, which its messages may quote.
    const size_t stop = text.find_first_of("@/", prefix);
    if (stop == first_at && first_at != last_at)
        spans.push_back({colon + 1, first_at, true});
}

// ?key=value&...: a key is percent-decoded before libpq compares it.
void add_query_passwords(const std::string& text, size_t from, std::vector<SecretSpan>& spans) {
    size_t begin = text.find('?', from);
    if (begin == std::string::npos)
        return;
    ++begin;
    while (begin <= text.size()) {
        size_t end = text.find('&', begin);
        if (end == std::string::npos)
            end = text.size();
        const size_t equals = text.find('=', begin);
        if (equals < end && names_a_secret(percent_decoded(text.substr(begin, equals - begin))))
            spans.push_back({equals + 1, end, false});
        begin = end + 1;
    }
}

// key=value texts, read as libpq reads them: a value is quoted ('...') or
// runs to the next blank, and a backslash keeps the character after it.
void add_keyword_passwords(const std::string& text, std::vector<SecretSpan>& spans) {
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at]))
            ++at;
        const size_t name_begin = at;
        while (at < text.size() && text[at] != '=' && !is_space(text[at]))
            ++at;
        const std::string name = text.substr(name_begin, at - name_begin);
        while (at < text.size() && is_space(text[at]))
            ++at;
        if (at >= text.size() || text[at] != '=')
            return;  // not a key=value text (a file's path, most often)
        ++at;
        while (at < text.size() && is_space(text[at]))
            ++at;
        const size_t value_begin = at;
        if (at < text.size() && text[at] == '\'') {
            for (++at; at < text.size(); ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) {
                    ++at;
                } else if (text[at] == '\'') {
                    ++at;
                    break;
                }
            }
        } else {
            for (; at < text.size() && !is_space(text[at]); ++at) {
                if (text[at] == '\\' && at + 1 < text.size())
                    ++at;
            }
        }
        if (names_a_secret(name) && at > value_begin)
            spans.push_back({value_begin, at, false});
    }
}

// A key=value value as the client library reads it: without its quotes and
// backslashes.
std::string unescaped(const std::string& value) {
    std::string out;
    size_t begin = 0;
    size_t end = value.size();
    if (end >= 1 && value[0] == '\'') {
        begin = 1;
        if (end >= 2 && value[end - 1] == '\'')
            --end;
    }
    for (size_t i = begin; i < end; ++i) {
        if (value[i] == '\\' && i + 1 < end)
            ++i;
        out += value[i];
    }
    return out;
}

void replace_all(std::string& text, const std::string& secret) {
    if (secret.empty())
        return;
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::char_traits<char>::length(kHidden)))
        text.replace(at, secret.size(), kHidden);
}

}  // namespace

size_t uri_prefix_length(const std::string& text) {
    if (text.empty() || !is_ascii_letter(text[0]))
        return 0;
    size_t at = 1;
    while (at < text.size() && (is_ascii_letter(text[at]) || is_ascii_digit(text[at]) ||
                                text[at] == '+' || text[at] == '-' || text[at] == '.'))
        ++at;
    return text.compare(at, 3, "://") == 0 ? at + 3 : 0;
}

std::vector<SecretSpan> location_secrets(const std::string& location) {
    std::vector<SecretSpan> spans;
    const size_t prefix = uri_prefix_length(location);
    if (prefix == 0) {
        add_keyword_passwords(location, spans);
        return spans;
    }
    add_user_password(location, prefix, spans);
    add_query_passwords(location, prefix, spans);
    // libpq looks for the query after the credentials, which may hold a '?'.
    const size_t first_at = location.find('@', prefix);
    if (first_at != std::string::npos)
        add_query_passwords(location, first_at, spans);
    return spans;
}

std::string printable_location(const std::string& location) {
    const std::vector<SecretSpan> spans = location_secrets(location);
    if (spans.empty())
        return location;
    // Per character: 0 shown, 1 hidden behind "***", 2 left out (a URL's
    // ":password", so user:secret@host reads user@host).
    std::vector<char> mark(location.size(), 0);
    for (const SecretSpan& span : spans) {
        const size_t begin = span.drop_separator ? span.begin - 1 : span.begin;
        for (size_t i = begin; i < span.end; ++i)
            mark[i] = std::max<char>(mark[i], span.drop_separator ? 2 : 1);
    }
    std::string out;
    for (size_t i = 0; i < location.size(); ++i) {
        if (mark[i] == 0)
            out += location[i];
        else if (mark[i] == 1 && (i == 0 || mark[i - 1] != 1))
            out += kHidden;
    }
    return out;
}

std::string hide_location_secrets(const std::string& text, const std::string& location) {
    const bool uri = uri_prefix_length(location) != 0;
    std::vector<std::string> secrets;
    for (const SecretSpan& span : location_secrets(location)) {
        const std::string raw = location.substr(span.begin, span.end - span.begin);
        secrets.push_back(raw);
        secrets.push_back(uri ? percent_decoded(raw) : unescaped(raw));
    }
    // Longest first, so no piece of a longer secret is left behind a shorter one.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out = text;
    for (const std::string& secret : secrets)
        replace_all(out, secret);
    return out;
}

}  // namespace brivelstone::match
