// SPDX-License-Identifier: Apache-2.0
// Audio input for the command-line host: a file decoded with libsndfile and
// handed out as interleaved 16-bit little-endian PCM in the file's own channel
// count and rate, whatever its stored sample format (8-bit files included:
// the module's silence thresholds are in 16-bit sample units), or headerless
// PCM read exactly as declared with --raw-pcm.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brivelstone::cli {

// Declared format of headerless PCM input: interleaved, little-endian, 8 or 16 bits.
struct RawPcmFormat {
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
};

// Parses "RATE:CHANNELS:BITS" (for example 44100:2:16); throws
// std::invalid_argument with a plain-words reason.
RawPcmFormat parse_raw_pcm_format(const std::string& text);

struct AudioFormat {
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t bits_per_sample = 0;  // as fed to the module: 16, or the declared raw size
    int64_t frames = -1;           // total sample frames; -1 when unknown
    std::string description;       // "WAV 8-bit", "FLAC 16-bit", "raw PCM" ...
};

class AudioError : public std::runtime_error {
public:
    enum class Kind { CannotOpen, Unsupported, Decoding };
    AudioError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class AudioSource {
public:
    // Opens `path`, or reads from `memory` when it is given (standard input
    // is read into memory once, so it can be decoded more than once). Throws
    // AudioError: cannot open, or unsupported format.
    static std::unique_ptr<AudioSource> open(const std::string& path,
                                             const std::optional<RawPcmFormat>& raw_pcm,
                                             std::shared_ptr<const std::string> memory = nullptr);

    virtual ~AudioSource() = default;
    const AudioFormat& format() const { return format_; }
    uint32_t frame_bytes() const { return format_.channels * (format_.bits_per_sample / 8); }

    // Replaces `bytes` with up to `max_frames` whole sample frames as fed to
    // the module; an empty result is the end of the input (a normal end).
    // Throws AudioError (Decoding) naming the position of a failure.
    virtual void read(std::vector<uint8_t>& bytes, size_t max_frames) = 0;
    // Sample frames handed out so far.
    uint64_t frames_read() const { return frames_read_; }

protected:
    AudioFormat format_;
    uint64_t frames_read_ = 0;
};

// A normalised sample (integer formats are read as value / 2^(bits-1), so
// 8- and 16-bit data come back exactly) as the 16-bit PCM that is fed: beyond
// full scale is clipped, NaN is silence. Every host of ours scales with this.
int16_t to_pcm16(float sample);

// Reads all of standard input into memory (binary).
std::shared_ptr<const std::string> read_standard_input();

}  // namespace brivelstone::cli
