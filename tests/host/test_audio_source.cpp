// SPDX-License-Identifier: Apache-2.0
// Decoding: every stored sample format comes out as 16-bit PCM in the file's
// own channel count and rate, in blocks of whole frames, and the end of a
// file is an empty block, not an error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "audio_fixture.h"
#include "brivelstone/kit/audio_source.h"
#include "brivelstone/kit/byte_stream.h"
#include "brivelstone/kit/sndfile_source.h"
#include "brivelstone/kit/wav_pcm16_source.h"

namespace {

using brivelstone::kit::AudioError;
using brivelstone::kit::AudioSource;
using brivelstone::kit::ErrorKind;
using brivelstone::kit::open_audio_source;
using brivelstone::kit::RawPcmFormat;
using brivelstone::test::Signal;
using brivelstone::test::TempDir;
using brivelstone::test::write_audio;
using brivelstone::test::write_bytes;

// Reads to the empty block that marks the end and joins the samples, which must be 16-bit. Given
// block_sizes, it also records the length of each block in frames, leaving out the final empty
// one.
std::vector<int16_t> read_all(AudioSource& source, size_t block_frames,
                              std::vector<size_t>* block_sizes = nullptr) {
    std::vector<int16_t> samples;
    std::vector<uint8_t> block;
    for (;;) {
        source.read(block, block_frames);
        if (block.empty())
            break;
        EXPECT_EQ(block.size() % source.frame_bytes(), 0u);
        if (block_sizes)
            block_sizes->push_back(block.size() / source.frame_bytes());
        for (size_t i = 0; i + 1 < block.size(); i += 2) {
            // The shift binds tighter than the or, so the second byte becomes the high half: FE FF
            // gives 0xFFFE, which the cast turns into -2.
            samples.push_back(static_cast<int16_t>(block[i] | block[i + 1] << 8));
        }
    }
    return samples;
}

// A ramp of exactly representable values, stereo: left rises, right falls.
Signal ramp(uint32_t frames) {
    Signal signal{2, 8000, {}};
    for (uint32_t i = 0; i < frames; ++i) {
        // The remainder runs from 0 to 254, so the values run from -127/128 to 127/128. Neither a
        // value nor its negative reaches full scale, so no channel is clipped.
        const double v = (static_cast<double>(i % 255) - 127.0) / 128.0;  // multiples of 1/128
        signal.samples.push_back(v);
        signal.samples.push_back(-v);
    }
    return signal;
}

TEST(AudioSource, EveryStoredFormatIsReadAs16BitInItsOwnLayout) {
    TempDir dir;
    const Signal signal = ramp(10000);
    struct Case {
        const char* name;
        int format;
        const char* description;
    };
    // The descriptions are compared word for word with what the source reports, so a change in
    // their wording has to be made here too.
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "WAV 8-bit"},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV 16-bit"},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "WAV 24-bit"},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "WAV 32-bit"},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV float"},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC 16-bit"},
        {"s24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "AIFF 24-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_audio(dir.file(c.name), c.format, signal);
        auto source = open_audio_source(dir.file(c.name), std::nullopt);
        EXPECT_EQ(source->format().channels, 2u);
        EXPECT_EQ(source->format().sample_rate, 8000u);
        EXPECT_EQ(source->format().bits_per_sample, 16u);
        EXPECT_EQ(source->format().frames, 10000);
        EXPECT_EQ(source->format().description, c.description);
        const std::vector<int16_t> samples = read_all(*source, 4096);
        // Two channels of 10000 frames. ASSERT guards the indexing in the loop below.
        ASSERT_EQ(samples.size(), 20000u);
        EXPECT_EQ(source->frames_read(), 10000u);
        // Multiples of 1/128 of full scale are exact in 8 bits and up: the
        // 16-bit reading is exactly the value times 32768.
        for (size_t i = 0; i < 600; ++i) {
            // The 600 samples are 300 stereo frames, more than one full ramp of 255. An input of
            // 1/128 has to come out as exactly 256.
            ASSERT_EQ(samples[i], signal.samples[i] * 32768.0) << "sample " << i;
        }
    }
}

// Skipping lands on exactly the frame reading would reach, in every format
// and after any reading, whether the decoder seeks (plain and other
// uncompressed PCM) or reads and drops (float, FLAC, a pipe).
TEST(AudioSource, SkippedFramesAreTheFramesReadingWouldPassOver) {
    TempDir dir;
    // Every frame its own pair of values: left counts, right counts the laps.
    Signal signal{2, 8000, {}};
    for (uint32_t i = 0; i < 10000; ++i) {
        signal.samples.push_back((static_cast<double>(i % 256) - 128.0) / 128.0);
        signal.samples.push_back((static_cast<double>(i / 256 % 256) - 128.0) / 128.0);
    }
    const char* const names[] = {"s16.wav", "u8.wav", "s24.wav", "s24.aiff", "f32.wav", "s16.flac"};
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
                           SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT,  SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
    for (size_t f = 0; f < std::size(names); ++f)
        write_audio(dir.file(names[f]), formats[f], signal);
    struct Cut {
        size_t read_first;  // frames read before the skip
        uint64_t skip;
    };
    const Cut cuts[] = {{0, 0},    {0, 1},     {0, 4097},  {100, 500},        {4096, 5903},
                        {0, 9999}, {0, 10000}, {0, 20000}, {9000, 1ull << 62}};
    for (const char* name : names) {
        std::vector<int16_t> all;
        {
            auto source = open_audio_source(dir.file(name), std::nullopt);
            all = read_all(*source, 4096);
        }
        ASSERT_EQ(all.size(), 20000u) << name;
        for (const bool piped : {false, true}) {
            for (const Cut& cut : cuts) {
                SCOPED_TRACE(std::string(name) + (piped ? " piped" : "") + ", read " +
                             std::to_string(cut.read_first) + ", skip " + std::to_string(cut.skip));
                std::unique_ptr<AudioSource> source;
                std::FILE* pipe = nullptr;
                if (piped) {
                    pipe = popen(("exec cat " + dir.file(name)).c_str(), "r");
                    ASSERT_NE(pipe, nullptr);
                    source =
                        open_audio_source("/dev/fd/" + std::to_string(fileno(pipe)), std::nullopt);
                } else {
                    source = open_audio_source(dir.file(name), std::nullopt);
                }
                std::vector<uint8_t> block;
                if (cut.read_first > 0) {
                    source->read(block, cut.read_first);
                    ASSERT_EQ(block.size(), cut.read_first * source->frame_bytes());
                }
                const uint64_t left = 10000 - cut.read_first;
                EXPECT_EQ(source->skip(cut.skip), std::min(cut.skip, left));
                const size_t at = static_cast<size_t>(cut.read_first + std::min(cut.skip, left));
                EXPECT_EQ(source->frames_read(), at);
                const std::vector<int16_t> rest = read_all(*source, 3000);
                EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.begin() + 2 * at, all.end()))
                    << rest.size() << " samples after the skip";
                EXPECT_EQ(rest.size(), all.size() - 2 * at);
                EXPECT_EQ(source->frames_read(), 10000u);
                source.reset();
                if (pipe != nullptr)
                    pclose(pipe);
            }
        }
    }
}

TEST(AudioSource, BlocksAreWholeFramesOfTheRequestedSize) {
    TempDir dir;
    write_audio(dir.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, ramp(10000));
    auto source = open_audio_source(dir.file("a.wav"), std::nullopt);
    std::vector<size_t> sizes;
    read_all(*source, 4096, &sizes);
    // 10000 frames in blocks of 4096 leave 10000 - 8192 = 1808 for the last block, which is
    // neither padded nor dropped.
    EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
    // The block starts with 7 stale bytes, so finding it empty shows that the read cleared it and
    // did not just leave it alone.
    std::vector<uint8_t> block(7);
    source->read(block, 4096);
    EXPECT_TRUE(block.empty()) << "reading past the end stays a normal end";
}

// A WAV file byte by byte: RIFF header, format chunk, `before` (whole
// chunks), the data chunk of 16-bit `samples` (its size field `data_size`
// when not -1) and `after`.
struct WavLayout {
    // The defaults describe a plain 16-bit stereo file, and each case names only what differs.
    // Designated initialisers must keep the order in which the members are declared.
    const char* name;
    uint16_t tag = 1;
    uint32_t format_bytes = 16;
    uint16_t channels = 2;
    uint16_t bits = 16;
    std::string before = "";
    int64_t data_size = -1;
    std::string after = "";
    bool direct = true;  // read without libsndfile
};

// Lowest byte first: le(8000, 4) gives 40 1F 00 00. With fewer bytes the upper part is cut off.
std::string le(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

std::string wav_bytes(const WavLayout& layout, uint32_t frames) {
    const uint32_t rate = 8000;
    // Bytes in one frame: 2 channels of 16 bits make 4, and so 32000 bytes a second at 8000.
    const uint32_t align = layout.channels * layout.bits / 8u;
    std::string fmt = le(layout.tag, 2) + le(layout.channels, 2) + le(rate, 4) +
                      le(rate * align, 4) + le(align, 2) + le(layout.bits, 2);
    // The two extra bytes are an extension length of zero, which takes the chunk from 16 to 18
    // bytes.
    if (layout.format_bytes == 18)
        fmt += le(0, 2);
    if (layout.format_bytes == 40) {
        // Extension: valid bits, channel mask, the PCM sub-format identifier.
        fmt += le(22, 2) + le(layout.bits, 2) + le(3, 4) + le(1, 2) +
               std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string data;
    for (uint32_t i = 0; i < frames * layout.channels; ++i) {
        // The multiplier spreads the values over the 16-bit range, so swapped or shifted samples
        // do not go unnoticed. Negative values are sign-extended: the first, -32768, is 00 80 in
        // 16 bits and 00 80 FF in 24.
        const auto value = static_cast<uint32_t>(static_cast<int32_t>(i * 7919 % 65536) - 32768);
        data += le(value, layout.bits / 8);
    }
    // Only the size field can be false; the samples written are the same either way.
    const auto data_size =
        layout.data_size >= 0 ? static_cast<uint32_t>(layout.data_size) : uint32_t(data.size());
    const std::string body = "WAVEfmt " + le(uint32_t(fmt.size()), 4) + fmt + layout.before +
                             "data" + le(data_size, 4) + data + layout.after;
    // The RIFF size counts what follows the field, from "WAVE" on. With a 16-byte format chunk and
    // nothing before the data, the samples start at byte 44.
    return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

TEST(AudioSource, PlainWavIsReadDirectlyExactlyAsLibsndfileReadsIt) {
    TempDir dir;
    const std::string list = "LIST" + le(4, 4) + "INFO";
    const WavLayout layouts[] = {
        {.name = "plain stereo"},
        {.name = "format chunk with an empty extension, mono", .format_bytes = 18, .channels = 1},
        {.name = "extensible", .tag = 0xFFFE, .format_bytes = 40},
        {.name = "six channels", .channels = 6},
        {.name = "a chunk before the data", .before = list, .direct = false},
        {.name = "a chunk after the data", .after = list, .direct = false},
        {.name = "data size beyond the end", .data_size = 1 << 20, .direct = false},
        {.name = "data size short of the end", .data_size = 4000, .direct = false},
        {.name = "24-bit", .bits = 24, .direct = false},
    };
    for (const WavLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = dir.file("a.wav");
        write_bytes(path, wav_bytes(layout, 5000));
        std::unique_ptr<brivelstone::kit::ByteStream> stream =
            std::make_unique<brivelstone::kit::DescriptorStream>(path);
        EXPECT_EQ(brivelstone::kit::open_wav_pcm16_source(stream) != nullptr, layout.direct);

        std::string reason;
        std::unique_ptr<brivelstone::kit::ByteStream> for_libsndfile =
            std::make_unique<brivelstone::kit::DescriptorStream>(path);
        auto expected = brivelstone::kit::open_sndfile_source(for_libsndfile, reason);
        ASSERT_NE(expected, nullptr) << reason;
        auto source = open_audio_source(path, std::nullopt);
        EXPECT_EQ(source->format().description, expected->format().description);
        EXPECT_EQ(source->format().channels, expected->format().channels);
        EXPECT_EQ(source->format().sample_rate, expected->format().sample_rate);
        EXPECT_EQ(source->format().frames, expected->format().frames);
        EXPECT_EQ(read_all(*source, 1500), read_all(*expected, 4096));
        EXPECT_EQ(source->frames_read(), expected->frames_read());
    }
}

TEST(AudioSource, APlainWavCutShortWhileReadIsReadToItsLastWholeFrame) {
    TempDir dir;
    const std::string path = dir.file("a.wav");
    write_bytes(path, wav_bytes({.name = "plain stereo"}, 5000));
    auto source = open_audio_source(path, std::nullopt);
    // The file shrinks after it was opened, when 5000 frames had been announced. What remains is
    // the 44-byte header, 3000 frames of 4 bytes and 3 bytes of a further frame, which must not be
    // handed out.
    ASSERT_EQ(truncate(path.c_str(), 44 + 4 * 3000 + 3), 0);
    EXPECT_EQ(read_all(*source, 1024).size(), 2u * 3000);
    EXPECT_EQ(source->frames_read(), 3000u);
}

TEST(AudioSource, AFifoIsDecodedAsItArrivesLikeTheFile) {
    TempDir dir;
    for (const char* name : {"a.flac", "a.wav"}) {
        SCOPED_TRACE(name);
        write_audio(dir.file(name),
                    std::string(name) == "a.flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                  : SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                    ramp(30000));
        const std::string fifo = dir.file(std::string(name) + ".fifo");
        // mkfifo fails if the name exists, so each input file gets a pipe of its own.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::ifstream in(dir.file(name), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Written in small pieces, as a pipe delivers them.
        std::thread writer([&] {
            std::ofstream out(fifo, std::ios::binary);
            for (size_t i = 0; i < bytes.size(); i += 1000) {
                out.write(bytes.data() + i,
                          static_cast<std::streamsize>(std::min<size_t>(1000, bytes.size() - i)));
                // Without the flush the stream could gather several pieces in its buffer and hand
                // them over as one.
                out.flush();
            }
        });
        auto from_fifo = open_audio_source(fifo, std::nullopt);
        auto from_file = open_audio_source(dir.file(name), std::nullopt);
        EXPECT_EQ(from_fifo->format().description, from_file->format().description);
        // A count of -1 stands for unknown; a caller must not take it for a length.
        EXPECT_EQ(from_fifo->format().frames, -1) << "a pipe's length is not known";
        EXPECT_EQ(read_all(*from_fifo, 1000), read_all(*from_file, 1000));
        // The source is released before the join, so that a writer still waiting on a full pipe is
        // not waited for while this thread holds the reading end.
        from_fifo.reset();
        writer.join();
    }
}

// Samples handed out as native values are the bytes read() gives, block for
// block, whichever decoder reads them (the plain WAV reader, libsndfile's
// integer and float paths, a compressed file, headerless PCM, an empty file).
TEST(AudioSource, SamplesAreTheBytesAsNativeValues) {
    TempDir dir;
    const Signal signal = ramp(10000);
    struct Case {
        const char* name;
        int format;  // 0: headerless 16-bit PCM
        uint32_t frames;
    };
    const Case cases[] = {
        {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 10000},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 10000},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 10000},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 10000},
        {"a.raw", 0, 10000},
        {"empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const std::optional<RawPcmFormat> raw =
            c.format == 0 ? std::optional<RawPcmFormat>(RawPcmFormat{8000, 2, 16}) : std::nullopt;
        if (c.format == 0) {
            write_audio(path + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal);
            auto wav = open_audio_source(path + ".wav", std::nullopt);
            std::vector<uint8_t> all;
            std::vector<uint8_t> block;
            for (wav->read(block, 4096); !block.empty(); wav->read(block, 4096))
                all.insert(all.end(), block.begin(), block.end());
            write_bytes(path, std::string(all.begin(), all.end()));
        } else {
            write_audio(path, c.format, c.frames ? signal : ramp(0));
        }
        auto as_bytes = open_audio_source(path, raw);
        auto as_samples = open_audio_source(path, raw);
        std::vector<uint8_t> bytes;
        std::vector<int16_t> samples;
        size_t frames = 0;
        for (;;) {
            as_bytes->read(bytes, 1500);
            as_samples->read_samples(samples, 1500);
            ASSERT_EQ(samples.size() * 2, bytes.size());
            for (size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(samples[i], static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
            if (bytes.empty())
                break;
            frames += samples.size() / 2;
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(as_samples->frames_read(), as_bytes->frames_read());
    }
}

TEST(AudioSource, AFileWithNoSampleFramesIsAnEmptyInput) {
    TempDir dir;
    // The list takes in 16-bit WAV, float WAV and a compressed format, since an empty file has to
    // end the same way in each.
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                             SF_FORMAT_OGG | SF_FORMAT_VORBIS}) {
        SCOPED_TRACE(format);
        // ramp(0) has no samples, so the file holds only what the format itself writes. The same
        // name is overwritten in each round.
        write_audio(dir.file("empty"), format, ramp(0));
        auto source = open_audio_source(dir.file("empty"), std::nullopt);
        std::vector<uint8_t> block;  // never allocated: its data() is null
        source->read(block, 4096);
        EXPECT_TRUE(block.empty());
    }
}

TEST(AudioSource, RawPcmIsHandedOutAsDeclaredWithoutATrailingPartialFrame) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 7; ++i)
        bytes += static_cast<char>(i);  // 3 frames of 8-bit stereo + 1
    write_bytes(dir.file("a.raw"), bytes);
    // Raw files have no header, so the layout comes from the caller: 8-bit stereo makes 2 bytes a
    // frame, and 7 bytes hold 3 whole frames.
    auto source = open_audio_source(dir.file("a.raw"), RawPcmFormat{8000, 2, 8});
    EXPECT_EQ(source->format().bits_per_sample, 8u);
    EXPECT_EQ(source->format().frames, 3);
    std::vector<uint8_t> block;
    // Two frames are 4 bytes; the next read finds one frame left, and the odd seventh byte never
    // appears.
    source->read(block, 2);
    EXPECT_EQ(block, (std::vector<uint8_t>{0, 1, 2, 3}));
    source->read(block, 2);
    EXPECT_EQ(block, (std::vector<uint8_t>{4, 5}));
    source->read(block, 2);
    EXPECT_TRUE(block.empty());
}

TEST(AudioSource, FailuresSayWhatWentWrongInPlainWords) {
    TempDir dir;
    // The name ends in .wav but the content has no header of a known format, so the extension
    // alone must not get it accepted.
    write_bytes(dir.file("noise.wav"), std::string(5000, '\x5a'));
    // A file of no bytes has no header either and is an error, unlike a well-formed file without
    // sample frames, which opens and ends at once.
    write_bytes(dir.file("empty.wav"), "");
    struct Case {
        std::string path;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {dir.file("missing.wav"), ErrorKind::CannotOpen, "cannot open: No such file or directory"},
        {dir.path().string(), ErrorKind::CannotOpen, "cannot open: is a directory"},
        {dir.file("noise.wav"), ErrorKind::UnsupportedFormat,
         "unsupported or unreadable audio format"},
        {dir.file("empty.wav"), ErrorKind::UnsupportedFormat,
         "unsupported or unreadable audio format"},
    };
    for (const Case& c : cases) {
        try {
            open_audio_source(c.path, std::nullopt);
            // Reached only when no exception came. An exception of another type is not caught here
            // and fails the test through the framework.
            ADD_FAILURE() << c.path << " opened";
        } catch (const AudioError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.path;
            // Only the beginning is compared, so a message may go on with further detail.
            EXPECT_EQ(std::string(error.what()).rfind(c.text, 0), 0u) << error.what();
        }
    }
}

TEST(AudioSource, RawPcmFormatText) {
    const RawPcmFormat format = brivelstone::kit::parse_raw_pcm_format("44100:2:16");
    EXPECT_EQ(format.sample_rate, 44100u);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.bits_per_sample, 16u);
    for (const char* bad : {"", "44100", "44100:2", "44100:2:16:1", "0:2:16", "44100:0:16",
                            "44100:2:24", "44100:2:12", "x:2:16", "44100:-2:16", "44100::16"}) {
        EXPECT_THROW(brivelstone::kit::parse_raw_pcm_format(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
