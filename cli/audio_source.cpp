// SPDX-License-Identifier: Apache-2.0
#include "audio_source.h"

#include <sndfile.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace brivelstone::cli {
namespace {

// Frames per read call when a caller asks for more: keeps the staging buffer small.
constexpr size_t kMaxReadFrames = size_t{1} << 16;
// libsndfile's own upper bound on channels is far lower; this guards our sizes.
constexpr int kMaxChannels = 1024;

// Formats a frame count as seconds with three decimals for error messages: 66150 frames at 44100
// Hz give "1.500 s". A rate of 0 gives "0.000 s" instead of a division by zero.
std::string seconds_text(uint64_t frames, uint32_t rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", rate ? static_cast<double>(frames) / rate : 0.0);
    return text;
}

// Subtypes outside this list give an empty string, which the SndfileSource constructor takes as a
// sign to leave the subtype out of the description.
const char* subtype_name(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return "8-bit";
        case SF_FORMAT_PCM_16:
            return "16-bit";
        case SF_FORMAT_PCM_24:
            return "24-bit";
        case SF_FORMAT_PCM_32:
            return "32-bit";
        case SF_FORMAT_FLOAT:
            return "float";
        case SF_FORMAT_DOUBLE:
            return "double";
        case SF_FORMAT_VORBIS:
            return "Vorbis";
        case SF_FORMAT_OPUS:
            return "Opus";
        case SF_FORMAT_MPEG_LAYER_III:
            return "MP3";
        case SF_FORMAT_ULAW:
            return "u-law";
        case SF_FORMAT_ALAW:
            return "A-law";
        default:
            return "";
    }
}

// Asks libsndfile for the container's name and keeps only its first word, so "WAV (Microsoft)"
// becomes "WAV". The lookup needs no open file, hence the null handle; when it fails the name is
// "audio".
std::string major_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
        std::string name = info.name;
        const size_t space = name.find(' ');
        return space == std::string::npos ? name : name.substr(0, space);
    }
    return "audio";
}

// Virtual I/O over a block of memory (standard input).
struct MemoryFile {
    // Must be set before libsndfile gets the callbacks below, as they dereference it without a
    // check.
    std::shared_ptr<const std::string> data;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->data->size());
}
// SEEK_SET needs no branch of its own because target starts out as the plain offset. A target
// outside the data returns -1 and leaves the position alone; the end itself is allowed. With 100
// bytes, SEEK_END and -10 lead to 90, while SEEK_END and 1 fail.
sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->data->size());
    sf_count_t target = offset;
    if (whence == SEEK_CUR)
        target = file->position + offset;
    if (whence == SEEK_END)
        target = size + offset;
    if (target < 0 || target > size)
        return -1;
    file->position = target;
    return target;
}
// Copies at most what is left: at position 90 of 100 a request for 32 bytes returns 10, and the
// next one returns 0, which means the end of the data.
sf_count_t memory_read(void* destination, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(file->data->size());
    const sf_count_t n = std::min(count, size - file->position);
    if (n <= 0)
        return 0;
    std::memcpy(destination, file->data->data() + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}
// Fills the write slot of the callback table; sources are opened with SFM_READ only, so no bytes
// are ever accepted.
sf_count_t memory_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t memory_tell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

// Decodes whatever libsndfile understands, from a path or from memory, and hands it out as 16-bit
// little-endian PCM whatever the sample type of the source. libsndfile keeps a pointer to memory_
// while the file is open, so the object must stay at one address.
class SndfileSource final : public AudioSource {
public:
    // A non-null `memory` takes precedence and the path is then not used.
    SndfileSource(const std::string& path, std::shared_ptr<const std::string> memory) {
        SF_INFO info{};
        if (memory) {
            // Goes first because sf_open_virtual already calls the callbacks while it examines the
            // header.
            memory_.data = std::move(memory);
            virtual_io_ = {memory_length, memory_seek, memory_read, memory_write, memory_tell};
            file_ = sf_open_virtual(&virtual_io_, SFM_READ, &info, &memory_);
        } else {
            // Tell "cannot open" apart from "cannot decode" with the system's own words.
            std::FILE* probe = std::fopen(path.c_str(), "rb");
            if (probe == nullptr) {
                throw AudioError(AudioError::Kind::CannotOpen,
                                 std::string("cannot open: ") + std::strerror(errno));
            }
            std::fclose(probe);
            // The error_code overload keeps a failed check from throwing a filesystem exception;
            // sf_open then reports the problem. The check is needed because fopen can succeed on a
            // directory when it opens for reading.
            std::error_code ignored;
            if (std::filesystem::is_directory(path, ignored)) {
                throw AudioError(AudioError::Kind::CannotOpen, "cannot open: is a directory");
            }
            file_ = sf_open(path.c_str(), SFM_READ, &info);
        }
        // With no handle to ask, sf_strerror(nullptr) gives the reason for the last failed open.
        if (file_ == nullptr) {
            throw AudioError(AudioError::Kind::Unsupported,
                             std::string("unsupported or unreadable audio format (") +
                                 sf_strerror(nullptr) + ")");
        }
        if (info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0) {
            // The destructor does not run when a constructor throws, so the handle has to be
            // closed here.
            sf_close(file_);
            file_ = nullptr;
            throw AudioError(AudioError::Kind::Unsupported,
                             "unsupported format: " + std::to_string(info.channels) +
                                 " channels at " + std::to_string(info.samplerate) + " Hz");
        }
        // Chooses the path that read() takes: integer samples are fetched as shorts, all others as
        // floats that to_pcm16 scales.
        switch (info.format & SF_FORMAT_SUBMASK) {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16:
            case SF_FORMAT_PCM_24:
            case SF_FORMAT_PCM_32:
                integer_pcm_ = true;
                break;
            default:
                integer_pcm_ = false;
        }
        format_.channels = static_cast<uint32_t>(info.channels);
        format_.sample_rate = static_cast<uint32_t>(info.samplerate);
        // Describes what read() delivers, not the source: a 24-bit file is reported as 16-bit
        // here, and only the description names its real depth.
        format_.bits_per_sample = 16;
        // A negative count or the largest 64-bit value is no usable length; -1 stands for unknown.
        format_.frames = info.frames >= 0 && info.frames < std::numeric_limits<int64_t>::max()
                             ? info.frames
                             : -1;
        const std::string subtype = subtype_name(info.format);
        format_.description = major_name(info.format) + (subtype.empty() ? "" : " " + subtype);
    }
    ~SndfileSource() override {
        if (file_ != nullptr)
            sf_close(file_);
    }

    // Replaces the contents of `bytes` with the next frames, interleaved; it is left empty at the
    // end of the audio. 1000 stereo frames fill 4000 bytes.
    void read(std::vector<uint8_t>& bytes, size_t max_frames) override {
        // A request for 0 frames is raised to 1, so that an empty result always means the end and
        // not an empty request.
        const size_t frames = std::min(std::max<size_t>(max_frames, 1), kMaxReadFrames);
        const size_t count = frames * format_.channels;
        sf_count_t got = 0;
        if (integer_pcm_) {
            // Integer PCM comes as 16-bit values directly (8-bit shifted up,
            // wider samples keep their top 16 bits).
            shorts_.resize(count);
            got = sf_readf_short(file_, shorts_.data(), static_cast<sf_count_t>(frames));
        } else {
            // Everything else is read as normalised floats and scaled here:
            // libsndfile's own short reading leaves float files unscaled.
            floats_.resize(count);
            got = sf_readf_float(file_, floats_.data(), static_cast<sf_count_t>(frames));
        }
        // A short read alone is just the end of the audio; only together with an error is it a
        // failure. Frames decoded in this call before the error are not delivered, but they count
        // towards the reported position.
        if (got < static_cast<sf_count_t>(frames) && sf_error(file_) != SF_ERR_NO_ERROR) {
            const uint64_t at = frames_read_ + static_cast<uint64_t>(std::max<sf_count_t>(got, 0));
            throw AudioError(AudioError::Kind::Decoding,
                             "decoding failed at " + seconds_text(at, format_.sample_rate) +
                                 " (frame " + std::to_string(at) + "): " + sf_strerror(file_));
        }
        const size_t values = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * format_.channels;
        bytes.resize(values * 2);
        uint8_t* out = bytes.data();
        if (!integer_pcm_) {
            shorts_.resize(values);
            for (size_t i = 0; i < values; ++i)
                shorts_[i] = to_pcm16(floats_[i]);
        }
        // The output is little-endian on every host: the sample -2 is 0xFFFE and goes out as FE
        // FF.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, shorts_.data(), values * 2);
        } else {
            for (size_t i = 0; i < values; ++i) {
                const auto value = static_cast<uint16_t>(shorts_[i]);
                out[2 * i] = static_cast<uint8_t>(value & 0xFFu);
                out[2 * i + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
        frames_read_ += static_cast<uint64_t>(std::max<sf_count_t>(got, 0));
    }

private:
    SNDFILE* file_ = nullptr;
    // Has to outlive file_; the destructor body closes the file before the members are destroyed.
    MemoryFile memory_;
    SF_VIRTUAL_IO virtual_io_{};
    bool integer_pcm_ = false;
    // Both staging buffers are members so that repeated reads reuse their storage.
    std::vector<short> shorts_;
    std::vector<float> floats_;
};

// Passes headerless PCM through unconverted: rate, channels and depth are taken from the caller's
// RawPcmFormat, and the bytes keep the order they have in the input. Exactly one of file_ and
// memory_ is set, and that decides where read() gets its data.
class RawPcmSource final : public AudioSource {
public:
    RawPcmSource(const std::string& path, const RawPcmFormat& raw,
                 std::shared_ptr<const std::string> memory)
        : memory_(std::move(memory)) {
        if (!memory_) {
            file_ = std::fopen(path.c_str(), "rb");
            if (file_ == nullptr) {
                throw AudioError(AudioError::Kind::CannotOpen,
                                 std::string("cannot open: ") + std::strerror(errno));
            }
        }
        format_.channels = raw.channels;
        format_.sample_rate = raw.sample_rate;
        format_.bits_per_sample = raw.bits_per_sample;
        format_.description = "raw PCM " + std::to_string(raw.bits_per_sample) + "-bit";
        const uint64_t size = memory_ ? memory_->size() : file_size();
        // Whole frames only: with 4-byte frames, 1002 bytes count as 250, in line with read()
        // dropping the partial one. The frame size must not be 0, which holds for formats from
        // parse_raw_pcm_format.
        format_.frames = size != UINT64_MAX ? static_cast<int64_t>(size / frame_bytes()) : -1;
    }
    ~RawPcmSource() override {
        if (file_ != nullptr)
            std::fclose(file_);
    }

    void read(std::vector<uint8_t>& bytes, size_t max_frames) override {
        const size_t step = frame_bytes();
        const size_t wanted = std::min(std::max<size_t>(max_frames, 1), kMaxReadFrames) * step;
        bytes.resize(wanted);
        size_t got = 0;
        if (memory_) {
            // Cannot wrap below zero, since position_ grows only by amounts bounded here.
            got = std::min(wanted, memory_->size() - static_cast<size_t>(position_));
            std::memcpy(bytes.data(), memory_->data() + position_, got);
        } else {
            got = std::fread(bytes.data(), 1, wanted, file_);
            // fread returns a short count both at the end and on failure; ferror tells them apart.
            if (got < wanted && std::ferror(file_)) {
                throw AudioError(AudioError::Kind::Decoding,
                                 "reading failed at " +
                                     seconds_text(frames_read_ + got / step, format_.sample_rate) +
                                     ": " + std::strerror(errno));
            }
        }
        // Counts the bytes before trimming, so a dropped tail is passed over as well. `wanted` is
        // a multiple of the frame size, so a tail can occur only at the end of the input.
        position_ += got;
        // A trailing partial sample frame cannot be fed; it is dropped.
        got -= got % step;
        bytes.resize(got);
        frames_read_ += got / step;
    }

private:
    // Measures by seeking to the end and back; without the rewind the first read would find
    // nothing. Input that cannot seek, such as a pipe, gives UINT64_MAX, which the constructor
    // turns into an unknown length.
    uint64_t file_size() {
        if (std::fseek(file_, 0, SEEK_END) != 0)
            return UINT64_MAX;
        const long end = std::ftell(file_);
        std::rewind(file_);
        return end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
    }

    std::FILE* file_ = nullptr;
    std::shared_ptr<const std::string> memory_;
    uint64_t position_ = 0;
};

// from_chars skips no spaces and takes no sign for an unsigned value, and the comparison of `rest`
// with `end` rejects trailing characters: " 2", "+2" and "2x" all fail. A number too large for 32
// bits comes back as an error, not wrapped.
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

// Maps -1.0 to -32768 and 0.5 to 16384; 1.0 would be 32768, one more than fits, and is clamped to
// 32767.
int16_t to_pcm16(float sample) {
    const float scaled = sample * 32768.0f;
    // True only for NaN, which would pass both range checks below and reach the integer
    // conversion.
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    // Rounds to the nearest integer, with ties going to the even one in the default rounding mode:
    // 2.5 becomes 2.
    return static_cast<int16_t>(std::lrintf(scaled));
}

RawPcmFormat parse_raw_pcm_format(const std::string& text) {
    const size_t first = text.find(':');
    // Without a first colon npos is passed on, because npos + 1 would wrap to 0 and search from
    // the start.
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    // Exactly two colons are required. In "44100:2:16" they sit at 5 and 7, so the middle field is
    // the one character at 6.
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) {
        throw std::invalid_argument("expected RATE:CHANNELS:BITS, for example 44100:2:16, not '" +
                                    text + "'");
    }
    RawPcmFormat format;
    format.sample_rate = parse_field(text.substr(0, first), "RATE", 1, 1000000);
    format.channels = parse_field(text.substr(first + 1, second - first - 1), "CHANNELS", 1, 1024);
    format.bits_per_sample = parse_field(text.substr(second + 1), "BITS", 8, 16);
    // The range check above still lets 9 to 15 through.
    if (format.bits_per_sample != 8 && format.bits_per_sample != 16) {
        throw std::invalid_argument("BITS must be 8 or 16, not " +
                                    std::to_string(format.bits_per_sample));
    }
    return format;
}

// The caller decides between the two sources: raw PCM has no header to recognise it by, so it is
// used only when a format is given. Failure to open is thrown by the constructors, never returned
// as null.
std::unique_ptr<AudioSource> AudioSource::open(const std::string& path,
                                               const std::optional<RawPcmFormat>& raw_pcm,
                                               std::shared_ptr<const std::string> memory) {
    if (raw_pcm) {
        return std::make_unique<RawPcmSource>(path, *raw_pcm, std::move(memory));
    }
    return std::make_unique<SndfileSource>(path, std::move(memory));
}

// Collects all of standard input before any decoding, since libsndfile needs to seek and a pipe
// cannot. The result is meant for the `memory` argument of AudioSource::open.
std::shared_ptr<const std::string> read_standard_input() {
    auto data = std::make_shared<std::string>();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            data->append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            // End of input. A read interrupted by a signal (EINTR) matches no branch here and is
            // simply tried again.
            break;
        } else if (errno != EINTR) {
            throw AudioError(AudioError::Kind::CannotOpen,
                             std::string("cannot read standard input: ") + std::strerror(errno));
        }
    }
    return data;
}

}  // namespace brivelstone::cli
