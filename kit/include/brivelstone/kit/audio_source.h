// SPDX-License-Identifier: Apache-2.0
// Audio input for every host of ours: a file or stream decoded with
// libsndfile, or with FFmpeg's libraries when libsndfile cannot read it, and
// handed out as interleaved 16-bit little-endian PCM in the input's own
// channel count and rate, whatever its stored sample format (8-bit files
// included: the module's silence thresholds are in 16-bit sample units), or
// headerless PCM read exactly as declared with --raw-pcm. Every input is
// opened once and read as the caller asks, never ahead.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivelstone/kit/audio_error.h"
#include "brivelstone/kit/audio_tags.h"

namespace brivelstone::kit {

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
    std::string description;       // "WAV 8-bit", "FLAC 16-bit", "raw PCM 16-bit" ...
};

// Little-endian 16-bit samples as native values in `out` (store_pcm16_le
// below is the reverse).
inline void load_pcm16_le(const std::vector<uint8_t>& bytes, std::vector<int16_t>& out) {
    const size_t count = bytes.size() / 2;
    out.resize(count);
    if (count == 0)
        return;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), bytes.data(), count * 2);
    } else {
        for (size_t i = 0; i < count; ++i) {
            out[i] = static_cast<int16_t>(
                static_cast<uint16_t>(bytes[2 * i] | static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
        }
    }
}

class AudioSource {
public:
    virtual ~AudioSource() = default;
    const AudioFormat& format() const { return format_; }
    uint32_t frame_bytes() const { return format_.channels * (format_.bits_per_sample / 8); }

    // Replaces `bytes` with between 1 and `max_frames` whole sample frames
    // as fed to the module (fewer when the decoder has fewer at hand); an
    // empty result is the end of the input (a normal end). Throws
    // AudioError (DecodeFailed) naming the position of a failure.
    virtual void read(std::vector<uint8_t>& bytes, size_t max_frames) = 0;
    // The same for a source of 16-bit samples, as interleaved samples in
    // host byte order. The decoders that make 16-bit values put them here
    // without going through bytes; the others read() and convert.
    virtual void read_samples(std::vector<int16_t>& samples, size_t max_frames) {
        read(staged_, max_frames);
        load_pcm16_le(staged_, samples);
    }
    // Passes over `frames` sample frames (fewer only where the input ends)
    // without handing them out; the number passed over. A decoder that can
    // move to an exact frame does so, the others read and drop. Throws as
    // read does. Inline, like the helpers below: the FFmpeg plugin's source
    // has it too.
    virtual uint64_t skip(uint64_t frames) {
        uint64_t passed = 0;
        std::vector<uint8_t> dropped;
        while (passed < frames) {
            read(dropped, static_cast<size_t>(std::min<uint64_t>(frames - passed, kSkipFrames)));
            if (dropped.empty())
                break;
            passed += dropped.size() / frame_bytes();
        }
        return passed;
    }
    // Sample frames handed out or passed over so far.
    uint64_t frames_read() const { return frames_read_; }
    // What the file says of itself, as its decoder read it when it opened.
    const AudioTags& tags() const { return tags_; }

protected:
    // Frames per read while skipping: the buffer stays small.
    static constexpr size_t kSkipFrames = size_t{1} << 16;

    AudioFormat format_;
    uint64_t frames_read_ = 0;
    AudioTags tags_;

private:
    std::vector<uint8_t> staged_;  // read_samples' bytes
};

// Opens `path` ("-" is standard input) once. Throws AudioError: cannot
// open, or unsupported format.
std::unique_ptr<AudioSource> open_audio_source(const std::string& path,
                                               const std::optional<RawPcmFormat>& raw_pcm);
class ByteStream;
// The same for an input already opened (a DescriptorStream, or one wrapped
// around it such as a HashingStream); the source keeps the stream.
std::unique_ptr<AudioSource> open_audio_source(std::unique_ptr<ByteStream> stream,
                                               const std::optional<RawPcmFormat>& raw_pcm);

// Sample frames in `seconds` at `rate`, rounded, as a cut (--start,
// --duration) counts them; a time past any input saturates rather than wraps.
inline uint64_t frames_in_seconds(double seconds, uint32_t rate) {
    const double frames = std::round(seconds * rate);
    if (!(frames > 0))
        return 0;
    constexpr double kLimit = 9.0e18;  // below 2^63, exactly representable
    return frames < kLimit ? static_cast<uint64_t>(frames) : static_cast<uint64_t>(kLimit);
}

// "12.345 s" for `frames` at `rate`, for messages that name a position.
// Inline, like store_pcm16_le: the FFmpeg plugin uses them too.
inline std::string seconds_text(uint64_t frames, uint32_t rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", rate ? static_cast<double>(frames) / rate : 0.0);
    return text;
}

// Interleaved native 16-bit samples written out little-endian into `out`
// (resized to 2 bytes a sample); `count` may be 0.
inline void store_pcm16_le(const int16_t* samples, size_t count, std::vector<uint8_t>& out) {
    out.resize(count * 2);
    if (count == 0)
        return;  // an empty vector's data() may be null, which memcpy must never see
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), samples, count * 2);
    } else {
        for (size_t i = 0; i < count; ++i) {
            const auto value = static_cast<uint16_t>(samples[i]);
            out[2 * i] = static_cast<uint8_t>(value & 0xFFu);
            out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
}

// The decoders this build has and the formats each reads, one line each,
// for `brivelstone info`.
std::vector<std::string> decoder_format_lines();

}  // namespace brivelstone::kit
