// SPDX-License-Identifier: Apache-2.0
// The token that allows writes (POST /v1/tracks, DELETE /v1/tracks/{id}):
// read once from a file only its owner can read, kept as its SHA-256 digest
// and compared with a request's in constant time, so neither the time of an
// answer nor a memory dump tells the token. It never reaches a log line.
#pragma once

#include <functional>
#include <string>

namespace brivelstone::serve {

// Shortest token taken: a guessable one would make the check pointless.
inline constexpr size_t kMinTokenLength = 16;

class BearerToken {
public:
    using Digest = std::function<std::string(const std::string&)>;

    // The file's first line, without its line end. Throws std::runtime_error
    // with one plain line when the file cannot be read, is not a regular
    // file, is readable or writable by its group or others (make it 0600 or
    // 0400), or holds a token shorter than kMinTokenLength or with a byte
    // that cannot go in a header.
    static BearerToken from_file(const std::string& path, Digest digest);

    // An "Authorization: Bearer TOKEN" header value that carries the token.
    bool accepts(const std::string& authorization) const;

private:
    BearerToken(std::string digest, Digest hash)
        : digest_(std::move(digest)), hash_(std::move(hash)) {}
    std::string digest_;
    Digest hash_;
};

// True when the two texts are equal, in a time that depends on their
// lengths only (the digests compared are of one length).
bool equal_in_constant_time(const std::string& a, const std::string& b);

}  // namespace brivelstone::serve
