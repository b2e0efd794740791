// SPDX-License-Identifier: Apache-2.0
// The bytes of one input, opened once: a regular file read in place, or a
// pipe, FIFO or terminal read as the decoder asks for more. The decoders
// (libsndfile's virtual I/O, FFmpeg's AVIO) read and seek through it, so no
// input is ever opened twice and standard input is never read ahead.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brivelstone::cli {

class ByteStream {
public:
    // Opens `path` ("-" is standard input). Throws AudioError (CannotOpen)
    // with the system's words, also for a directory.
    explicit ByteStream(const std::string& path);
    ~ByteStream();
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Up to `count` bytes at the current position; 0 at the end. Throws
    // AudioError (Decoding) when the system fails.
    size_t read(void* destination, size_t count);
    // Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END; -1 when the
    // position cannot be reached (before the kept window of a pipe, or the
    // end of a pipe, which would mean reading it whole).
    int64_t seek(int64_t offset, int whence);
    int64_t tell() const { return position_; }
    // Size of a regular file; -1 for a pipe.
    int64_t length() const { return seekable_ ? size_ : -1; }
    bool seekable() const { return seekable_; }

    // From now on a pipe keeps only the last `window` bytes before the
    // position (call once the decoder has read its header), so memory stays
    // small however long the input runs.
    void keep_only_recent(size_t window);

private:
    bool fill_to(int64_t end);  // pipe: reads until `end` is buffered or the input ends

    int fd_ = -1;
    bool owns_fd_ = false;
    bool seekable_ = false;
    int64_t base_ = 0;  // where a regular file's input starts (standard input may be part way in)
    int64_t size_ = 0;
    int64_t position_ = 0;
    // Pipe only: bytes [buffer_start_, buffer_start_ + buffer_.size()) of the input.
    std::vector<uint8_t> buffer_;
    int64_t buffer_start_ = 0;
    bool at_end_ = false;
    size_t window_ = SIZE_MAX;  // bytes kept behind the position
};

}  // namespace brivelstone::cli
