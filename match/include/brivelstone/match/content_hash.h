// SPDX-License-Identifier: Apache-2.0
// The content hash an index keeps per track: SHA-256 of the file's bytes as
// 64 lower-case hex digits, so an unchanged file is recognised without being
// decoded again. Computed by the system's libcrypto (loaded when a first hash
// is taken), which uses the processor's SHA instructions where it has them.
#pragma once

#include <cstddef>
#include <string>

namespace brivelstone::match {

class ContentHasher {
public:
    // Throws MatchError (StoreIo) when libcrypto cannot be loaded or set up.
    ContentHasher();
    ~ContentHasher();
    ContentHasher(ContentHasher&& other) noexcept;
    ContentHasher& operator=(ContentHasher&& other) noexcept;
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void update(const void* data, size_t size);
    // The hex digest; the hasher is spent afterwards (update and finish throw).
    std::string finish();

private:
    void* context_ = nullptr;  // the digest context; null once spent or moved from
};

std::string content_hash(const void* data, size_t size);
// Hashes a file in pieces; throws MatchError (NotFound) when it cannot be read.
std::string content_hash_of_file(const std::string& path);

}  // namespace brivelstone::match
