// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/hashing_stream.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "brivelstone/kit/audio_error.h"

namespace brivelstone::kit {
namespace {

// Bytes read at a time for the parts of the file the decoder passes over.
constexpr size_t kPassedOverReadBytes = size_t{1} << 16;

}  // namespace

// hash_through goes back for bytes the decoder jumped over, so a stream that cannot seek is
// refused here. `inner` must not be null, as it is used at once.
HashingStream::HashingStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {
    if (!inner_->seekable())
        throw std::invalid_argument("a hashing stream needs a file it can read again");
}

// The hash takes the file's bytes in file order, each one once, however the decoder moves; hashed_
// is the offset up to which they are taken. With hashed_ at 100, a read of 50 bytes from offset 80
// ends at 130: fresh_from is 20, so only the last 30 bytes are hashed.
size_t HashingStream::read(void* destination, size_t count) {
    const int64_t start = inner_->tell();
    const size_t got = inner_->read(destination, count);
    const int64_t end = start + static_cast<int64_t>(got);
    if (got == 0 || end <= hashed_)
        return got;
    if (start > hashed_)
        hash_through(start);  // the decoder skipped these bytes
    const int64_t fresh_from = hashed_ - start;
    hasher_.update(static_cast<const uint8_t*>(destination) + fresh_from,
                   got - static_cast<size_t>(fresh_from));
    hashed_ = end;
    return got;
}

void HashingStream::hash_through(int64_t end) {
    // Put back at the end, so that the decoder's next read goes on from its own place.
    const int64_t resume = inner_->tell();
    if (inner_->seek(hashed_, SEEK_SET) != hashed_)
        throw AudioError(ErrorKind::DecodeFailed, "reading failed: cannot move in the file");
    std::vector<uint8_t> piece(kPassedOverReadBytes);
    while (hashed_ < end) {
        const auto wanted = static_cast<size_t>(
            std::min<int64_t>(end - hashed_, static_cast<int64_t>(piece.size())));
        const size_t got = inner_->read(piece.data(), wanted);
        if (got == 0)
            break;  // the file ends before `end`
        hasher_.update(piece.data(), got);
        hashed_ += static_cast<int64_t>(got);
    }
    if (inner_->seek(resume, SEEK_SET) != resume)
        throw AudioError(ErrorKind::DecodeFailed, "reading failed: cannot move in the file");
}

std::string HashingStream::finish() {
    // No file reaches this offset, so the loop runs until a read returns nothing, and a tail the
    // decoder left unread is hashed too.
    hash_through(std::numeric_limits<int64_t>::max());
    return hasher_.finish();
}

}  // namespace brivelstone::kit
