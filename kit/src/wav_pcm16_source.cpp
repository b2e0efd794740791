// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/wav_pcm16_source.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

namespace brivelstone::kit {
namespace {

// Reads plain 16-bit PCM WAV files directly, without the decoding library. The header check
// accepts one strict layout, a format chunk followed at once by a data chunk that runs to the end
// of the file, and turns down the rest. On success the stream stands at the first sample, and the
// source reads on from there, counting down the frames that remain. On refusal the stream is
// rewound and stays with the caller, who can try another reader.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The rest of the PCM sub-format identifier after its first two bytes.
constexpr std::array<uint8_t, 14> kPcmGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kPlainFormatBytes = 16;
constexpr uint32_t kFormatWithSizeBytes = 18;  // the plain form with a zero extension size
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint16_t kExtensibleExtensionBytes = 22;
constexpr uint16_t kBitsPerSample = 16;
// The decoder's own channel limit (sndfile_source.cpp).
constexpr uint16_t kMaxChannels = 1024;
constexpr size_t kMaxReadFrames = size_t{1} << 16;

// WAV numbers are little-endian; putting them together byte by byte works on any host and at any
// alignment.
uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The stream may return less than asked for, so this reads on until `count` bytes are there. False
// means the stream ended first, with some bytes possibly consumed already.
bool read_exactly(ByteStream& stream, uint8_t* destination, size_t count) {
    size_t have = 0;
    while (have < count) {
        const size_t got = stream.read(destination + have, count - have);
        if (got == 0)
            return false;
        have += got;
    }
    return true;
}

struct PlainWav {
    AudioFormat format;
    int64_t data_start = 0;
};

// The layout described in the header, or false for any other file.
bool read_plain_wav(ByteStream& stream, PlainWav& wav) {
    const int64_t length = stream.length();
    // The 12-byte RIFF header, then the name and size of the format chunk.
    uint8_t riff[20];
    // The RIFF size leaves out its own first 8 bytes, hence the 8 added here, in 64 bits so that a
    // large size cannot wrap. A stream of unknown length fails this test.
    if (!read_exactly(stream, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVEfmt ", 8) != 0 || int64_t{u32(riff + 4)} + 8 != length) {
        return false;
    }
    const uint32_t format_bytes = u32(riff + 16);
    // Has to come before the next read: `fmt` has room for the longest of these three forms and 8
    // bytes more.
    if (format_bytes != kPlainFormatBytes && format_bytes != kFormatWithSizeBytes &&
        format_bytes != kExtensibleFormatBytes) {
        return false;
    }
    uint8_t fmt[kExtensibleFormatBytes + 8];  // the format chunk and the next chunk's header
    if (!read_exactly(stream, fmt, format_bytes + 8))
        return false;
    const uint16_t tag = u16(fmt);
    const uint16_t channels = u16(fmt + 2);
    const uint32_t rate = u32(fmt + 4);
    const uint32_t byte_rate = u32(fmt + 8);
    const uint16_t block_align = u16(fmt + 12);
    const uint16_t bits = u16(fmt + 14);
    // The extensible form keeps its real format tag at offset 24, as the first two bytes of the
    // sub-format identifier.
    if (format_bytes == kExtensibleFormatBytes) {
        if (tag != kFormatExtensible || u16(fmt + 16) != kExtensibleExtensionBytes ||
            u16(fmt + 18) != kBitsPerSample || u16(fmt + 24) != kFormatPcm ||
            std::memcmp(fmt + 26, kPcmGuidTail.data(), kPcmGuidTail.size()) != 0) {
            return false;
        }
    } else if (tag != kFormatPcm || (format_bytes == kFormatWithSizeBytes && u16(fmt + 16) != 0)) {
        return false;
    }
    // The derived fields must agree with the basic ones: stereo at 44100 Hz needs a block_align of
    // 4 and a byte_rate of 176400. The product is taken in 64 bits, so an overflow cannot pass as
    // a match.
    if (channels == 0 || channels > kMaxChannels || bits != kBitsPerSample ||
        block_align != channels * 2u || rate == 0 ||
        rate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        uint64_t{rate} * block_align != byte_rate) {
        return false;
    }
    const uint8_t* data = fmt + format_bytes;
    const uint32_t data_bytes = u32(data + 4);
    wav.data_start = int64_t{20} + format_bytes + 8;
    // The data must hold whole frames and end exactly where the file does. With a 16-byte format
    // chunk data_start is 20 + 16 + 8 = 44, so 100 stereo frames (400 bytes) need a file of 444
    // bytes. An empty data chunk or a chunk after the data means refusal.
    if (std::memcmp(data, "data", 4) != 0 || data_bytes == 0 || data_bytes % block_align != 0 ||
        wav.data_start + data_bytes != length) {
        return false;
    }
    wav.format.channels = channels;
    wav.format.sample_rate = rate;
    wav.format.bits_per_sample = kBitsPerSample;
    wav.format.frames = data_bytes / block_align;
    // As libsndfile names these files.
    wav.format.description = tag == kFormatExtensible ? "WAVEX 16-bit" : "WAV 16-bit";
    return true;
}

class WavPcm16Source final : public AudioSource {
public:
    // The stream must already stand at the first sample, where read_plain_wav leaves it; nothing
    // here seeks to data_start.
    WavPcm16Source(std::unique_ptr<ByteStream> stream, const PlainWav& wav)
        : stream_(std::move(stream)), remaining_(static_cast<uint64_t>(wav.format.frames)) {
        format_ = wav.format;
    }

    void read(std::vector<uint8_t>& bytes, size_t max_frames) override {
        bytes.resize(frames_wanted(max_frames) * frame_bytes());
        // Trims the buffer to the whole frames that arrived, so an empty result means the end.
        bytes.resize(read_into(bytes.data(), bytes.size()));
    }

    void read_samples(std::vector<int16_t>& samples, size_t max_frames) override {
        // The file's bytes go straight into the samples' storage.
        samples.resize(frames_wanted(max_frames) * format_.channels);
        samples.resize(read_into(reinterpret_cast<uint8_t*>(samples.data()),
                                 samples.size() * sizeof(int16_t)) /
                       sizeof(int16_t));
        // The bytes arrive little-endian, so a host of the other order has to swap each pair.
        if constexpr (std::endian::native != std::endian::little) {
            for (int16_t& sample : samples) {
                const auto value = static_cast<uint16_t>(sample);
                sample = static_cast<int16_t>(static_cast<uint16_t>(value >> 8 | value << 8));
            }
        }
    }

    uint64_t skip(uint64_t frames) override {
        // Sample frames sit at fixed places: a seek over them is exact.
        const uint64_t passed = std::min(frames, remaining_);
        const uint64_t step = frame_bytes();
        // Dividing the limit, not multiplying first, keeps passed * step from overflowing before
        // it is checked. The counters change only after the seek has worked, so the fallback
        // starts from correct ones.
        if (passed > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / step ||
            stream_->seek(static_cast<int64_t>(passed * step), SEEK_CUR) < 0) {
            return AudioSource::skip(frames);
        }
        remaining_ -= passed;
        frames_read_ += passed;
        return passed;
    }

private:
    size_t frames_wanted(size_t max_frames) const {
        // A request for 0 frames still counts as 1, so only the end of the data gives 0.
        return static_cast<size_t>(
            std::min<uint64_t>(std::clamp<size_t>(max_frames, 1, kMaxReadFrames), remaining_));
    }

    // Reads up to `capacity` bytes of whole frames into `destination`; the
    // bytes of whole frames read.
    size_t read_into(uint8_t* destination, size_t capacity) {
        const size_t step = frame_bytes();
        size_t have = 0;
        while (have < capacity) {
            size_t got = 0;
            try {
                got = stream_->read(destination + have, capacity - have);
            } catch (const AudioError& error) {
                // The frame the failure falls in: with 1000 frames read before, 4-byte frames and
                // 10 bytes in hand, it is 1002.
                const uint64_t at = frames_read_ + have / step;
                throw AudioError(ErrorKind::DecodeFailed,
                                 "decoding failed at " + seconds_text(at, format_.sample_rate) +
                                     " (frame " + std::to_string(at) + "): " + error.what());
            }
            if (got == 0)
                break;  // the file was cut short while being read: what is whole counts
            have += got;
        }
        // Drops a frame cut off in the middle: 10 bytes of 4-byte frames leave 8, which is two
        // frames.
        const size_t whole = have - have % step;
        frames_read_ += whole / step;
        // After a short read nothing more is expected, so later calls return no frames.
        remaining_ = whole == capacity ? remaining_ - capacity / step : 0;
        return whole;
    }

    std::unique_ptr<ByteStream> stream_;
    uint64_t remaining_;
};

}  // namespace

// Takes the stream over only on success; with a null result the caller still owns it. A stream
// that cannot seek is turned down before any byte is read, since those bytes could not be given
// back.
std::unique_ptr<AudioSource> open_wav_pcm16_source(std::unique_ptr<ByteStream>& stream) {
    if (!stream->seekable())
        return nullptr;
    PlainWav wav;
    if (!read_plain_wav(*stream, wav)) {
        if (stream->seek(0, SEEK_SET) != 0)
            throw AudioError(ErrorKind::CannotOpen, "cannot read the file from its start again");
        return nullptr;
    }
    return std::make_unique<WavPcm16Source>(std::move(stream), wav);
}

}  // namespace brivelstone::kit
