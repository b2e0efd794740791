// SPDX-License-Identifier: Apache-2.0
// The FFmpeg decoder as a plugin of the program (libbrivelstone_ffmpeg.so),
// loaded by ffmpeg_loader.cpp only when libsndfile cannot read an input.
#include "ffmpeg_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace brivelstone::kit {
namespace {

// Decodes audio with FFmpeg's libraries from a ByteStream instead of a file name.
// brivelstone_ffmpeg_open builds an FfmpegSource, whose constructor ties the stream to FFmpeg
// through callbacks, opens container, decoder and converter, and takes the stream over only once
// all of that has worked. After that, read drives decode_more, which moves packets into the
// decoder and frames through convert into pending_, from where the 16-bit samples are handed out.
constexpr int kIoBufferBytes = 1 << 16;
// Bytes a pipe keeps behind the demuxer once the stream is open.
constexpr size_t kPipeWindowBytes = size_t{1} << 20;

ByteStream& stream_of(void* user) {
    return *static_cast<ByteStream*>(user);
}

// FFmpeg calls this from C code, so an AudioError is turned into an error code here instead of
// being thrown through it. The end of the stream has to be reported as AVERROR_EOF, not as a count
// of 0.
int read_packet(void* user, uint8_t* buffer, int size) {
    try {
        const size_t got = stream_of(user).read(buffer, static_cast<size_t>(std::max(size, 0)));
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    } catch (const AudioError&) {
        return AVERROR(EIO);
    }
}

int64_t seek_stream(void* user, int64_t offset, int whence) {
    ByteStream& stream = stream_of(user);
    // With AVSEEK_SIZE FFmpeg asks for the length and expects the position to stay where it is.
    if (whence & AVSEEK_SIZE)
        return stream.length();
    // AVSEEK_FORCE is only a hint added to whence; without it the stream gets a plain SEEK_SET,
    // SEEK_CUR or SEEK_END.
    return stream.seek(offset, whence & ~AVSEEK_FORCE);
}

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // For a code it does not know, av_strerror still writes a generic text, so its return value
    // can be ignored.
    av_strerror(code, text, sizeof text);
    return text;
}

std::string upper_first_name(const char* names) {
    std::string name = names != nullptr ? names : "audio";
    // FFmpeg names some demuxers with a list: "mov,mp4,m4a" becomes "MOV". Without a comma, find
    // gives npos and the whole name stays.
    name = name.substr(0, name.find(','));
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

class FfmpegSource final : public AudioSource {
public:
    // Each early return leaves stream_ null, which is how usable() tells failure; the destructor
    // then frees whatever had been made by that point.
    explicit FfmpegSource(ByteStream* stream) {
        static std::once_flag quiet;
        // Failures reach the user through this program's own words.
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, stream, read_packet, nullptr,
                                 stream->seekable() ? seek_stream : nullptr);
        if (io_ == nullptr) {
            // No context took the buffer over, so it has to be freed here.
            av_free(buffer);
            return;
        }
        if (!stream->seekable())
            io_->seekable = 0;
        format_context_ = avformat_alloc_context();
        if (format_context_ == nullptr)
            return;
        format_context_->pb = io_;
        // Tells FFmpeg that the I/O context is ours: avformat_close_input leaves it alone and the
        // destructor frees it.
        format_context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format_context_, nullptr, nullptr, nullptr) < 0)
            return;  // freed by avformat_open_input
        if (avformat_find_stream_info(format_context_, nullptr) < 0)
            return;
        const AVCodec* codec = nullptr;
        // The two -1 mean no preferred and no related stream. The call also picks the decoder for
        // the stream it chooses.
        stream_index_ = av_find_best_stream(format_context_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream_index_ < 0 || codec == nullptr)
            return;
        const AVStream* audio = format_context_->streams[stream_index_];
        codec_context_ = avcodec_alloc_context3(codec);
        if (codec_context_ == nullptr ||
            avcodec_parameters_to_context(codec_context_, audio->codecpar) < 0 ||
            avcodec_open2(codec_context_, codec, nullptr) < 0 ||
            codec_context_->ch_layout.nb_channels <= 0 || codec_context_->sample_rate <= 0) {
            return;
        }
        if (!open_resampler())
            return;
        format_.channels = static_cast<uint32_t>(codec_context_->ch_layout.nb_channels);
        format_.sample_rate = static_cast<uint32_t>(codec_context_->sample_rate);
        format_.bits_per_sample = 16;
        if (audio->duration != AV_NOPTS_VALUE && stream->seekable()) {
            // Converts from the stream's time base to sample frames: a duration of 2500 in units
            // of 1/1000 s at 48000 Hz gives 120000 frames.
            format_.frames = av_rescale_q(audio->duration, audio->time_base,
                                          AVRational{1, codec_context_->sample_rate});
        }
        format_.description =
            upper_first_name(format_context_->iformat->name) + " " + upper_first_name(codec->name);
        // The container's tags, or the audio stream's (Ogg keeps them there).
        auto tag = [&](const char* key) {
            for (AVDictionary* tags : {format_context_->metadata, audio->metadata}) {
                if (const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0))
                    return std::string(entry->value);
            }
            return std::string();
        };
        tags_ = {tag("title"), tag("artist"), tag("album")};
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (packet_ != nullptr && frame_ != nullptr) {
            // Ownership moves last, so that no failure above can free a stream the caller still
            // holds.
            stream_.reset(stream);
            stream_->keep_only_recent(kPipeWindowBytes);
        }
    }

    // Also runs for a half-built source, since these free functions accept null pointers. The I/O
    // context goes after the format context that reads through it, and its buffer is freed by way
    // of io_ because FFmpeg may have replaced the one first allocated.
    ~FfmpegSource() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        swr_free(&resampler_);
        avcodec_free_context(&codec_context_);
        avformat_close_input(&format_context_);
        if (io_ != nullptr) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    // Usable sources own their stream; the others leave it to the caller.
    bool usable() const { return stream_ != nullptr; }

    // Decodes only until one whole frame is waiting, so a call may give fewer than max_frames. A
    // max_frames of 0 counts as 1; getting no frames therefore means that the input has ended.
    void read(std::vector<uint8_t>& bytes, size_t max_frames) override {
        const size_t channels = format_.channels;
        while (pending_.size() - pending_start_ < channels && !finished_)
            decode_more();
        const size_t available = (pending_.size() - pending_start_) / channels;
        const size_t frames = std::min(std::max<size_t>(max_frames, 1), available);
        store_pcm16_le(pending_.data() + pending_start_, frames * channels, bytes);
        pending_start_ += frames * channels;
        frames_read_ += frames;
    }

private:
    bool open_resampler() {
        AVChannelLayout out{};
        av_channel_layout_default(&out, codec_context_->ch_layout.nb_channels);
        AVChannelLayout in{};
        // Some decoders know only the number of channels, not their positions; the default layout
        // for that number then stands in.
        if (codec_context_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&in, codec_context_->ch_layout.nb_channels);
        } else {
            av_channel_layout_copy(&in, &codec_context_->ch_layout);
        }
        // Rate and channel count are the same on both sides, so frame counts of the output also
        // give the time in the input. The sample format is what changes, for instance from planar
        // float to interleaved 16-bit.
        const int made = swr_alloc_set_opts2(
            &resampler_, &out, AV_SAMPLE_FMT_S16, codec_context_->sample_rate, &in,
            codec_context_->sample_fmt, codec_context_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return made >= 0 && swr_init(resampler_) >= 0;
    }

    // The position in the message counts frames handed out by read; samples still in pending_ are
    // not part of it.
    [[noreturn]] void fail(int code) {
        // M4A files with their index at the end cannot be read front to back.
        const bool piped_start = frames_read_ == 0 && !stream_->seekable();
        throw AudioError(ErrorKind::DecodeFailed,
                         "decoding failed at " + seconds_text(frames_read_, format_.sample_rate) +
                             " (frame " + std::to_string(frames_read_) + "): " + error_text(code) +
                             (piped_start ? " (read through a pipe: formats that keep their index "
                                            "at the end need the file itself)"
                                          : ""));
    }

    // Converts one decoded frame (or, with null, what the converter holds).
    void convert(const AVFrame* frame) {
        const int in_samples = frame != nullptr ? frame->nb_samples : 0;
        // This is an upper bound, so pending_ grows by it first and is cut to the real count
        // afterwards. With 2 channels, a room of 1030 and 1024 frames made, it grows by 2060
        // samples and loses 12 again.
        const int room = swr_get_out_samples(resampler_, in_samples);
        if (room <= 0)
            return;
        // read asks for more only when less than one frame is left, so the used samples can be
        // dropped here; pending_ would otherwise grow with the length of the input.
        if (pending_start_ == pending_.size()) {
            pending_.clear();
            pending_start_ = 0;
        }
        const size_t old = pending_.size();
        pending_.resize(old + static_cast<size_t>(room) * format_.channels);
        auto* out = reinterpret_cast<uint8_t*>(pending_.data() + old);
        const int made = swr_convert(
            resampler_, &out, room,
            frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
            in_samples);
        if (made < 0)
            fail(made);
        pending_.resize(old + static_cast<size_t>(made) * format_.channels);
    }

    // Does one step: takes a frame out of the decoder, notes the end, or sends one packet in.
    // Receiving comes first because one packet can yield several frames. A step may add no
    // samples, which is why read calls it in a loop.
    void decode_more() {
        int status = avcodec_receive_frame(codec_context_, frame_);
        if (status == 0) {
            convert(frame_);
            av_frame_unref(frame_);
            return;
        }
        if (status == AVERROR_EOF) {
            // The decoder is empty, but the converter may still hold samples; they must come out
            // before finished_ stops the loop in read.
            convert(nullptr);
            finished_ = true;
            return;
        }
        if (status != AVERROR(EAGAIN))
            fail(status);
        // The decoder wants the next packet of our stream.
        for (;;) {
            status = av_read_frame(format_context_, packet_);
            if (status < 0) {
                if (status != AVERROR_EOF)
                    fail(status);
                // A null packet starts draining. Frames the decoder held back come out in the next
                // calls, and finished_ is set only when it reports AVERROR_EOF itself.
                avcodec_send_packet(codec_context_, nullptr);
                return;
            }
            const bool ours = packet_->stream_index == stream_index_;
            if (ours)
                status = avcodec_send_packet(codec_context_, packet_);
            // packet_ is reused, so its data is released each time round, for packets of other
            // streams too.
            av_packet_unref(packet_);
            if (ours) {
                if (status < 0 && status != AVERROR(EAGAIN))
                    fail(status);
                return;
            }
        }
    }

    // Null until the constructor has succeeded. io_ keeps the raw pointer, so the stream has to
    // live as long as io_ is in use.
    std::unique_ptr<ByteStream> stream_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_context_ = nullptr;
    AVCodecContext* codec_context_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_index_ = -1;
    bool finished_ = false;
    std::vector<int16_t> pending_;  // converted samples not yet handed out
    // Counts samples, not frames, and moves by whole frames, so it stays a multiple of the channel
    // count.
    size_t pending_start_ = 0;
};

}  // namespace

}  // namespace brivelstone::kit

using brivelstone::kit::AudioSource;
using brivelstone::kit::ByteStream;

extern "C" __attribute__((visibility("default"))) AudioSource* brivelstone_ffmpeg_open(
    ByteStream* stream) {
    auto source = std::make_unique<brivelstone::kit::FfmpegSource>(stream);
    if (!source->usable())
        return nullptr;  // the stream stays the caller's
    // Ownership crosses the C interface as a raw pointer; the loader puts it back into a
    // unique_ptr.
    return source.release();
}

extern "C" __attribute__((visibility("default"))) const char* brivelstone_ffmpeg_formats() {
    // Built on the first call and kept, so that the returned pointer stays valid after the call.
    static const std::string line = [] {
        std::string text = "FFmpeg:";
        void* state = nullptr;
        bool first = true;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            text += (first ? " " : ", ") + std::string(format->name);
            first = false;
        }
        return text;
    }();
    return line.c_str();
}
