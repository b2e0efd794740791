// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/audio_source.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "brivelstone/kit/byte_stream.h"
#include "brivelstone/kit/sndfile_source.h"
#include "brivelstone/kit/wav_pcm16_source.h"
#include "ffmpeg_source.h"

namespace brivelstone::kit {
namespace {

// The containers a user is most likely to give that only the FFmpeg decoder
// reads, told by their first bytes, so that without the plugin the refusal
// names what is missing rather than calling the file unreadable.
const char* ffmpeg_only_container(ByteStream& stream) {
    // Eight bytes are enough because the furthest test below looks at bytes 4 to 7.
    constexpr size_t kMagicBytes = 8;
    uint8_t head[kMagicBytes] = {};
    size_t got = 0;
    // A read may give fewer bytes than asked for, so the loop goes on until the head is full or a
    // read gives 0. A shorter input leaves got below 8, and each test checks got first, so bytes
    // that never arrived are not compared.
    while (got < kMagicBytes) {
        const size_t more = stream.read(head + got, kMagicBytes - got);
        if (more == 0)
            break;
        got += more;
    }
    if (got == kMagicBytes && std::memcmp(head + 4, "ftyp", 4) == 0)
        return "MP4 (M4A/AAC, ALAC, MOV)";
    if (got >= 4 && std::memcmp(head, "wvpk", 4) == 0)
        return "WavPack";
    if (got >= 4 && std::memcmp(head, "\x1a\x45\xdf\xa3", 4) == 0)
        return "Matroska/WebM";
    // ADTS: a 12-bit sync word, then MPEG layer 0 (an MP3 frame has 1-3).
    if (got >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0)
        return "AAC (ADTS)";
    return nullptr;
}

// Bytes per read call of headerless PCM: keeps the staging buffer small.
constexpr size_t kMaxRawReadFrames = size_t{1} << 16;

// Gives out whole frames only. The bytes of a frame that is still incomplete wait in pending_
// between calls and lead the next block, so channels and sample bytes stay aligned however the
// stream splits its data.
class RawPcmSource final : public AudioSource {
public:
    RawPcmSource(std::unique_ptr<ByteStream> stream, const RawPcmFormat& raw)
        : stream_(std::move(stream)) {
        format_.channels = raw.channels;
        format_.sample_rate = raw.sample_rate;
        format_.bits_per_sample = raw.bits_per_sample;
        format_.description = "raw PCM " + std::to_string(raw.bits_per_sample) + "-bit";
        const int64_t size = stream_->length();
        // The division rounds down, in step with read(): 10 bytes of 4-byte frames count as 2
        // frames. A negative length means unknown and stays -1.
        format_.frames = size >= 0 ? size / frame_bytes() : -1;
        stream_->keep_only_recent(0);  // read straight through, never back
    }

    void read(std::vector<uint8_t>& bytes, size_t max_frames) override {
        const size_t step = frame_bytes();
        // A request for 0 frames still asks for 1, since an empty result is how the end shows; a
        // large one is cut to 65536, so a caller may get fewer frames than it asked for.
        const size_t wanted = std::clamp<size_t>(max_frames, 1, kMaxRawReadFrames) * step;
        // A pipe hands out what has arrived: read until one whole frame is
        // here (or the input ends); a piece of a frame waits for the rest.
        bytes.swap(pending_);
        // The carried bytes are shorter than one frame and wanted is at least one, so this resize
        // only grows the buffer and keeps them at its front.
        bytes.resize(wanted);
        size_t have = pending_bytes_;
        while (have < step) {
            const size_t got = stream_->read(bytes.data() + have, wanted - have);
            if (got == 0)
                break;
            have += got;
        }
        // With 4-byte frames and have at 10, whole is 8 and the last 2 bytes are carried over.
        // When the input ends before a full frame, whole is 0 and the caller gets an empty block.
        const size_t whole = have - have % step;  // a trailing partial frame at the end is dropped
        // The tail has to be copied before bytes is cut to whole below, which would discard it.
        pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(whole),
                        bytes.begin() + static_cast<std::ptrdiff_t>(have));
        pending_bytes_ = pending_.size();
        bytes.resize(whole);
        frames_read_ += whole / step;
    }

private:
    std::unique_ptr<ByteStream> stream_;
    std::vector<uint8_t> pending_;
    size_t pending_bytes_ = 0;
};

// from_chars takes no leading space or sign and reports overflow as an error, and rest must reach
// the end, so " 8", "+8" and "16x" are all refused. Both low and high are allowed values.
uint32_t parse_field(const std::string& text, const char* name, uint32_t low, uint32_t high) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end || value < low || value > high) {
        throw std::invalid_argument(std::string(name) + " must be a whole number from " +
                                    std::to_string(low) + " to " + std::to_string(high) +
                                    ", not '" + text + "'");
    }
    return value;
}

}  // namespace

const char* error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::CannotOpen:
            return "cannot_open";
        case ErrorKind::UnsupportedFormat:
            return "unsupported_format";
        case ErrorKind::DecodeFailed:
            return "decode_failed";
        case ErrorKind::TooShort:
            return "too_short";
        case ErrorKind::NoSignal:
            return "no_signal";
        case ErrorKind::Refused:
            return "refused";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new kind has no name here.
    return "refused";
}

RawPcmFormat parse_raw_pcm_format(const std::string& text) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    // Exactly two colons are required. In "44100:2:16" they are at 5 and 7, so CHANNELS is the 7 -
    // 5 - 1 = 1 character between them.
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) {
        throw std::invalid_argument("expected RATE:CHANNELS:BITS, for example 44100:2:16, not '" +
                                    text + "'");
    }
    RawPcmFormat format;
    format.sample_rate = parse_field(text.substr(0, first), "RATE", 1, 1000000);
    format.channels = parse_field(text.substr(first + 1, second - first - 1), "CHANNELS", 1, 1024);
    format.bits_per_sample = parse_field(text.substr(second + 1), "BITS", 8, 16);
    // The range check above lets 9 to 15 through, so "12" is refused here while "24" already
    // failed there.
    if (format.bits_per_sample != 8 && format.bits_per_sample != 16) {
        throw std::invalid_argument("BITS must be 8 or 16, not " +
                                    std::to_string(format.bits_per_sample));
    }
    return format;
}

std::unique_ptr<AudioSource> open_audio_source(const std::string& path,
                                               const std::optional<RawPcmFormat>& raw_pcm) {
    return open_audio_source(std::make_unique<DescriptorStream>(path), raw_pcm);
}

std::unique_ptr<AudioSource> open_audio_source(std::unique_ptr<ByteStream> stream,
                                               const std::optional<RawPcmFormat>& raw_pcm) {
    // A declared raw format bypasses all detection: even a file with a WAV header is then read as
    // samples from its first byte.
    if (raw_pcm)
        return std::make_unique<RawPcmSource>(std::move(stream), *raw_pcm);
    // Each opener takes the stream by reference and moves it out only on success, so after a null
    // result the same stream goes to the next decoder.
    if (auto source = open_wav_pcm16_source(stream))
        return source;
    std::string reason;
    if (auto source = open_sndfile_source(stream, reason))
        return source;
    // libsndfile read nothing it kept: the stream still holds every byte
    // from the start, a pipe's included.
    std::string missing;
    // If the stream cannot return to its start, FFmpeg is not tried, missing stays empty and the
    // refusal carries only libsndfile's reason.
    if (stream->seek(0, SEEK_SET) == 0) {
        if (auto source = open_ffmpeg_source(stream))
            return source;
        missing = ffmpeg_missing_reason();
        // The container is looked at only when there is a reason why FFmpeg is missing; otherwise
        // the general refusal below applies.
        if (!missing.empty()) {
            if (const char* container = ffmpeg_only_container(*stream)) {
                throw AudioError(ErrorKind::UnsupportedFormat,
                                 std::string(container) +
                                     " input, which only the FFmpeg decoder reads: " + missing);
            }
        }
    }
    throw AudioError(ErrorKind::UnsupportedFormat, "unsupported or unreadable audio format (" +
                                                       reason + ")" +
                                                       (missing.empty() ? "" : "; " + missing));
}

std::vector<std::string> decoder_format_lines() {
    std::vector<std::string> lines{sndfile_format_line()};
    const std::string ffmpeg = ffmpeg_format_line();
    if (!ffmpeg.empty())
        lines.push_back(ffmpeg);
    return lines;
}

}  // namespace brivelstone::kit
