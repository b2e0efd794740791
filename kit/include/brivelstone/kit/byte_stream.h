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

namespace brivelstone::kit {

// What the decoders see; only virtual calls, so that the FFmpeg decoder,
// loaded as a plugin, needs no symbol of the program.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to `count` bytes at the current position; 0 at the end. Throws
    // AudioError (DecodeFailed) when the system fails.
    virtual size_t read(void* destination, size_t count) = 0;
    // See DescriptorStream::seek.
    virtual int64_t seek(int64_t offset, int whence) = 0;
    virtual int64_t tell() const = 0;
    // Size of a regular file; -1 for a pipe.
    virtual int64_t length() const = 0;
    virtual bool seekable() const = 0;
    // From now on a pipe keeps only the last `window` bytes before the
    // position (call once the decoder has read its header), so memory stays
    // small however long the input runs.
    virtual void keep_only_recent(size_t window) = 0;
};

class DescriptorStream final : public ByteStream {
public:
    // Opens `path` ("-" is standard input). Throws AudioError (CannotOpen)
    // with the system's words, also for a directory.
    explicit DescriptorStream(const std::string& path);
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    size_t read(void* destination, size_t count) override;
    // Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END; -1 when the
    // position cannot be reached: on a pipe, before the kept window, far
    // beyond what has arrived, or from the end (each would mean reading the
    // stream whole).
    int64_t seek(int64_t offset, int whence) override;
    int64_t tell() const override { return position_; }
    int64_t length() const override { return seekable_ ? size_ : -1; }
    bool seekable() const override { return seekable_; }
    void keep_only_recent(size_t window) override;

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

}  // namespace brivelstone::kit
