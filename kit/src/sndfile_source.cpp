// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/sndfile_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "brivelstone/kit/pcm16.h"
#include "sndfile_library.h"

namespace brivelstone::kit {
namespace {

// libsndfile's own upper bound on channels is far lower; this guards our sizes.
constexpr int kMaxChannels = 1024;
// Bytes a pipe keeps behind the decoder once the header is read, for the
// short backward seeks some decoders make.
constexpr size_t kPipeWindowBytes = size_t{1} << 20;

// sf_open_virtual reports its failure only through libsndfile's one
// process-wide error; opening and reading that text happen under this lock,
// so a file's reason is never another thread's.
std::mutex g_open_mutex;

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

std::string major_name(const SndfileLibrary& sndfile, int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sndfile.command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
        std::string name = info.name;
        const size_t space = name.find(' ');
        return space == std::string::npos ? name : name.substr(0, space);
    }
    return "audio";
}

bool is_integer_pcm(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return true;
        default:
            return false;
    }
}

ByteStream& stream_of(void* user) {
    return *static_cast<ByteStream*>(user);
}
sf_count_t stream_length(void* user) {
    // A pipe has no length; libsndfile treats its own pipes the same way.
    const int64_t length = stream_of(user).length();
    return length >= 0 ? length : std::numeric_limits<sf_count_t>::max();
}
sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
    return stream_of(user).seek(offset, whence);
}
sf_count_t stream_read(void* destination, sf_count_t count, void* user) {
    try {
        return static_cast<sf_count_t>(
            stream_of(user).read(destination, static_cast<size_t>(std::max<sf_count_t>(count, 0))));
    } catch (const AudioError&) {
        return 0;  // libsndfile sees a short read; the source reports a decoding failure
    }
}
sf_count_t stream_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t stream_tell(void* user) {
    return stream_of(user).tell();
}

class SndfileSource final : public AudioSource {
public:
    SndfileSource(const SndfileLibrary& sndfile, std::unique_ptr<ByteStream> stream, SNDFILE* file,
                  const SF_INFO& info)
        : sndfile_(sndfile),
          stream_(std::move(stream)),
          file_(file),
          integer_pcm_(is_integer_pcm(info.format)),
          seeks_exactly_(integer_pcm_ && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
        format_.channels = static_cast<uint32_t>(info.channels);
        format_.sample_rate = static_cast<uint32_t>(info.samplerate);
        format_.bits_per_sample = 16;
        // From a pipe libsndfile can only guess the length from the header.
        format_.frames = stream_->seekable() && info.frames >= 0 &&
                                 info.frames < std::numeric_limits<int64_t>::max()
                             ? info.frames
                             : -1;
        const std::string subtype = subtype_name(info.format);
        format_.description =
            major_name(sndfile_, info.format) + (subtype.empty() ? "" : " " + subtype);
        auto tag = [&](int which) {
            const char* text = sndfile_.get_string(file_, which);
            return text != nullptr ? std::string(text) : std::string();
        };
        tags_ = {tag(SF_STR_TITLE), tag(SF_STR_ARTIST), tag(SF_STR_ALBUM)};
        stream_->keep_only_recent(kPipeWindowBytes);
    }
    ~SndfileSource() override { sndfile_.close(file_); }

    void read(std::vector<uint8_t>& bytes, size_t max_frames) override {
        read_samples(shorts_, max_frames);
        store_pcm16_le(shorts_.data(), shorts_.size(), bytes);
    }

    void read_samples(std::vector<int16_t>& samples, size_t max_frames) override {
        const size_t frames = std::clamp<size_t>(max_frames, 1, kMaxReadFrames);
        const size_t count = frames * format_.channels;
        sf_count_t got = 0;
        if (integer_pcm_) {
            // Integer PCM comes as 16-bit values directly (8-bit shifted up,
            // wider samples keep their top 16 bits).
            samples.resize(count);
            got = sndfile_.readf_short(file_, samples.data(), static_cast<sf_count_t>(frames));
        } else {
            // Everything else is read as normalised floats and scaled here:
            // libsndfile's own short reading leaves float files unscaled.
            floats_.resize(count);
            got = sndfile_.readf_float(file_, floats_.data(), static_cast<sf_count_t>(frames));
        }
        got = std::max<sf_count_t>(got, 0);
        if (got < static_cast<sf_count_t>(frames) && sndfile_.error(file_) != SF_ERR_NO_ERROR) {
            const uint64_t at = frames_read_ + static_cast<uint64_t>(got);
            throw AudioError(ErrorKind::DecodeFailed, "decoding failed at " +
                                                          seconds_text(at, format_.sample_rate) +
                                                          " (frame " + std::to_string(at) +
                                                          "): " + sndfile_.strerror(file_));
        }
        const size_t values = static_cast<size_t>(got) * format_.channels;
        samples.resize(values);
        if (!integer_pcm_)
            to_pcm16(floats_.data(), values, samples.data());
        frames_read_ += static_cast<uint64_t>(got);
    }

    uint64_t skip(uint64_t frames) override {
        // Uncompressed integer PCM sits at fixed places, so libsndfile's
        // seek lands on exactly the frame reading would reach; a compressed
        // stream is read through, whatever its decoder's seeking does.
        if (!seeks_exactly_ || format_.frames < 0)
            return AudioSource::skip(frames);
        const auto total = static_cast<uint64_t>(format_.frames);
        const uint64_t passed = std::min(frames, total - std::min(frames_read_, total));
        const sf_count_t target = static_cast<sf_count_t>(frames_read_ + passed);
        if (sndfile_.seek(file_, target, SEEK_SET) != target)
            return AudioSource::skip(frames);
        frames_read_ += passed;
        return passed;
    }

private:
    // Frames per decoder call: keeps the staging buffers small.
    static constexpr size_t kMaxReadFrames = size_t{1} << 16;

    const SndfileLibrary& sndfile_;
    std::unique_ptr<ByteStream> stream_;
    SNDFILE* file_;
    bool integer_pcm_;
    bool seeks_exactly_;
    std::vector<int16_t> shorts_;
    std::vector<float> floats_;
};

// libsndfile's read hooks, the same for every stream.
SF_VIRTUAL_IO g_virtual_io = {stream_length, stream_seek, stream_read, stream_write, stream_tell};

}  // namespace

std::unique_ptr<AudioSource> open_sndfile_source(std::unique_ptr<ByteStream>& stream,
                                                 std::string& reason) {
    const SndfileLibrary& sndfile = sndfile_library();
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_open_mutex);
        file = sndfile.open_virtual(&g_virtual_io, SFM_READ, &info, stream.get());
        if (file == nullptr) {
            reason = sndfile.strerror(nullptr);
            return nullptr;
        }
    }
    if (info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0) {
        sndfile.close(file);
        throw AudioError(ErrorKind::UnsupportedFormat,
                         "unsupported format: " + std::to_string(info.channels) + " channels at " +
                             std::to_string(info.samplerate) + " Hz");
    }
    return std::make_unique<SndfileSource>(sndfile, std::move(stream), file, info);
}

std::string sndfile_format_line() {
    const SndfileLibrary* loaded = nullptr;
    try {
        loaded = &sndfile_library();
    } catch (const AudioError& error) {
        return std::string("libsndfile: none (") + error.what() + ")";
    }
    const SndfileLibrary& sndfile = *loaded;
    int count = 0;
    sndfile.command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::string line = "libsndfile:";
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sndfile.command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.name) {
            line += (i == 0 ? " " : ", ") + std::string(info.name);
        }
    }
    return line;
}

}  // namespace brivelstone::kit
