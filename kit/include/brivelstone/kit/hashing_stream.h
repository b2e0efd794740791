// SPDX-License-Identifier: Apache-2.0
// The bytes of a regular file hashed as its decoder reads them, so that
// adding a file to an index reads it once: every byte the decoder reads
// first is hashed then, bytes it passes over are read for the hash where
// it first reads beyond them, and the rest after the decoder is done. The
// digest is that of the file read straight through (match::content_hash).
#pragma once

#include <brivelstone/match/content_hash.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "brivelstone/kit/byte_stream.h"

namespace brivelstone::kit {

class HashingStream final : public ByteStream {
public:
    // `inner` must be seekable (a regular file). Throws MatchError
    // (StoreIo) when the hash cannot be set up.
    explicit HashingStream(std::unique_ptr<ByteStream> inner);

    size_t read(void* destination, size_t count) override;
    int64_t seek(int64_t offset, int whence) override { return inner_->seek(offset, whence); }
    int64_t tell() const override { return inner_->tell(); }
    int64_t length() const override { return inner_->length(); }
    bool seekable() const override { return true; }
    void keep_only_recent(size_t window) override { inner_->keep_only_recent(window); }

    // Hashes what the decoder has not read, to the end of the file, and
    // gives the hex digest; call once, when the decoder is done. Throws
    // AudioError (DecodeFailed) when the file cannot be read.
    std::string finish();

private:
    // Hashes the file's bytes [hashed_, end) read afresh, then comes back
    // to where the decoder was.
    void hash_through(int64_t end);

    std::unique_ptr<ByteStream> inner_;
    match::ContentHasher hasher_;
    int64_t hashed_ = 0;  // every byte before this one is in the hash
};

}  // namespace brivelstone::kit
