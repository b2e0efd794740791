// SPDX-License-Identifier: Apache-2.0
// The content hash an index keeps per track: SHA-256 of the file's bytes as
// 64 lower-case hex digits, so an unchanged file is recognised without being
// decoded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brivelstone::match {

class ContentHasher {
public:
    ContentHasher();
    void update(const void* data, size_t size);
    // The hex digest; the hasher is spent afterwards.
    std::string finish();

private:
    void block(const uint8_t* data);

    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

std::string content_hash(const void* data, size_t size);
// Hashes a file in pieces; throws MatchError (NotFound) when it cannot be read.
std::string content_hash_of_file(const std::string& path);

}  // namespace brivelstone::match
