// SPDX-License-Identifier: Apache-2.0
// Inputs that are streams, very long, very large, many, or in formats
// libsndfile does not read; the matching commands on long and endless
// inputs and on rates far below the analysis rate.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli_runner.h"

namespace {

using namespace brivelstone::test;

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class CliStreams : public testing::Test {
protected:
    std::string write(const std::string& name, const Signal& signal, int format = kWav16) {
        const std::string path = dir_.file(name);
        write_audio(path, format, signal);
        return path;
    }
    TempDir dir_;
};

std::string values_of(const std::string& line) {
    const size_t tab = line.rfind('\t');
    return tab == std::string::npos ? "" : line.substr(tab + 1);
}

void put_u32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFFu);
}

// A canonical 44-byte header of 16-bit PCM announcing `data_bytes`.
std::string wav_header(uint32_t rate, uint32_t channels, uint32_t data_bytes) {
    std::string header(44, '\0');
    header.replace(0, 4, "RIFF");
    header.replace(8, 8, "WAVEfmt ");
    header.replace(36, 4, "data");
    put_u32(header, 4, data_bytes + 36);
    put_u32(header, 16, 16);
    put_u32(header, 20, 1 | channels << 16);  // PCM, channels
    put_u32(header, 24, rate);
    put_u32(header, 28, rate * channels * 2);       // bytes a second
    put_u32(header, 32, channels * 2 | 16u << 16);  // bytes a frame, bits
    put_u32(header, 40, data_bytes);
    return header;
}

TEST_F(CliStreams, APipeIsStreamedAndReadingStopsWhenTheModuleIsComplete) {
    const std::string wav = write("a.wav", chord_signal(16.0, 44100, 2));
    const std::string raw =
        write("a.raw", chord_signal(16.0, 44100, 2), SF_FORMAT_RAW | SF_FORMAT_PCM_16);
    const std::string expected = values_of(run_cli({"fingerprint", wav}).out);
    ASSERT_FALSE(expected.empty());
    // Endless input after the audio: only stopping early lets these end.
    const std::string cases[] = {
        "cat " + shell_quote(wav) + " | \"$CLI\" fingerprint -",
        "cat " + shell_quote(raw) + " /dev/zero | \"$CLI\" fingerprint --raw-pcm 44100:2:16 -",
        "cat " + shell_quote(raw) +
            " /dev/zero | \"$CLI\" fingerprint --raw-pcm 44100:2:16 "
            "--block-frames 1000 -",
    };
    for (const std::string& script : cases) {
        const CliRun run = run_shell("trap '' PIPE; " + script);
        EXPECT_EQ(run.status, 0) << script << "\n" << run.err;
        if (script.find("1000") == std::string::npos) {
            EXPECT_EQ(values_of(run.out), expected) << script;
        }
    }
}

// A long silent stream through a pipe: its memory stays small (it used to
// be held whole, more than its own size).
TEST_F(CliStreams, ALongStreamThroughAPipeNeedsLittleMemory) {
    constexpr uint32_t kRate = 44100;
#if !defined(BRIVELSTONE_SANITIZED_BUILD)
    constexpr uint32_t kSeconds = 1800;  // 318 MB
#else
    constexpr uint32_t kSeconds = 300;  // the same path, in a time sanitizers allow
#endif
    constexpr uint32_t kDataBytes = kRate * 4 * kSeconds;
    write_bytes(dir_.file("header.wav"), wav_header(kRate, 2, kDataBytes));
    int status = 0;
    const long peak =
        peak_kib_of("{ cat " + shell_quote(dir_.file("header.wav")) + "; head -c " +
                        std::to_string(kDataBytes) +
                        " /dev/zero; } | \"$CLI\" fingerprint --quiet --max-seconds 0 -",
                    status);
    EXPECT_EQ(status, 1) << "silent, so no fingerprint";
#if !defined(BRIVELSTONE_SANITIZED_BUILD)
    EXPECT_LT(peak, 128 * 1024) << "KiB at the peak";
#else
    (void)peak;
#endif
}

TEST_F(CliStreams, EndlessSilenceEndsAsNoSignal) {
    const CliRun raw =
        run_cli({"fingerprint", "--raw-pcm", "8000:1:16", "--max-seconds", "30", "/dev/zero"});
    EXPECT_EQ(raw.status, 1);
    EXPECT_EQ(raw.err,
              "brivelstone: /dev/zero: no signal found in the first 30 s (see --max-seconds)\n");
#if !defined(BRIVELSTONE_SANITIZED_BUILD)  // ten minutes of audio: too slow under sanitizers
    // The default limit, on a file that announces hours of silence.
    write_bytes(dir_.file("hours.wav"), wav_header(8000, 1, 8000u * 2 * 7200));
    const CliRun run = run_shell("{ cat " + shell_quote(dir_.file("hours.wav")) +
                                 "; cat /dev/zero; } | \"$CLI\" fingerprint --format json -");
    EXPECT_EQ(run.status, 1);
    const nlohmann::json record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record["error"]["kind"], "no_signal");
    EXPECT_EQ(record["error"]["message"], "no signal found in the first 600 s (see --max-seconds)");
#endif
}

// Beyond 2 GiB (the 32-bit build needs 64-bit file offsets to open it).
TEST_F(CliStreams, AFileLargerThanTwoGibibytesOpens) {
    const std::string small = write("small.wav", chord_signal(16.0, 44100, 2));
    std::string bytes = read_file(small);
    constexpr uint64_t kSize = (uint64_t{1} << 31) + (uint64_t{100} << 20);
    ASSERT_EQ(bytes.substr(36, 4), "data");
    put_u32(bytes, 4, static_cast<uint32_t>(kSize - 8));
    put_u32(bytes, 40, static_cast<uint32_t>(kSize - 44));
    const std::string large = dir_.file("large.wav");
    write_bytes(large, bytes);
    std::filesystem::resize_file(large, kSize);  // sparse: the rest reads as silence
    const CliRun run = run_cli({"fingerprint", "--format", "json", large, small});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 2u);
    const nlohmann::json a = nlohmann::json::parse(out[0]);
    EXPECT_EQ(a["values"], nlohmann::json::parse(out[1])["values"]);
    EXPECT_EQ(a["file_duration_ms"], (kSize - 44) / 4 * 1000 / 44100);
}

TEST_F(CliStreams, DirectoriesAndFileListsGiveFilesInAStableOrder) {
    const Signal signal = chord_signal(16.0, 8000, 1);
    std::filesystem::create_directories(dir_.file("music/b/deeper"));
    const std::string files[] = {write("music/a.wav", signal),
                                 write("music/b/deeper/c.wav", signal),
                                 write("music/b/z.wav", signal), write("music/c.wav", signal)};
    std::filesystem::create_directory_symlink(dir_.file("music"), dir_.file("music/b/loop"));
    const CliRun run = run_cli({"fingerprint", dir_.file("music")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), std::size(files)) << run.out;
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].rfind(files[i] + "\t", 0), 0u) << out[i];

    const std::string odd = write("odd\nname.wav", signal);
    write_bytes(dir_.file("list.txt"),
                files[3] + "\n" + files[0] + "\n\n" + dir_.file("music/b") + "\n");
    write_bytes(dir_.file("list0"), odd + std::string(1, '\0') + files[0] + std::string(1, '\0'));
    const CliRun listed = run_cli({"fingerprint", "--files-from", dir_.file("list.txt")});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> got = lines(listed.out);
    ASSERT_EQ(got.size(), 4u) << listed.out;
    EXPECT_EQ(got[0].rfind(files[3] + "\t", 0), 0u);
    EXPECT_EQ(got[1].rfind(files[0] + "\t", 0), 0u);
    EXPECT_EQ(got[2].rfind(files[1] + "\t", 0), 0u);
    EXPECT_EQ(got[3].rfind(files[2] + "\t", 0), 0u);
    const CliRun nul =
        run_cli({"fingerprint", "--format", "json", "-0", "--files-from", "-"}, dir_.file("list0"));
    ASSERT_EQ(nul.status, 0) << nul.err;
    const std::vector<std::string> objects = lines(nul.out);
    ASSERT_EQ(objects.size(), 2u) << nul.out;
    EXPECT_EQ(nlohmann::json::parse(objects[0])["path"], odd);
}

// One Feed per block of exactly the size asked for, counted by the stand-in
// module (its values: bytes fed, Feed calls, largest block).
TEST_F(CliStreams, BlocksOfAnySizeAreFedWhole) {
    const std::string wav = write("a.wav", chord_signal(20.0, 8000, 2));
    for (const auto& [frames, expected] :
         {std::pair{"100000", "400000 1 400000"}, std::pair{"4096", "32768 2 16384"},
          std::pair{"3000", "36000 3 12000"}}) {
        const CliRun run =
            run_cli({"fingerprint", "--module", FAKE_MODULE, "--block-frames", frames, wav});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(values_of(run.out), std::string(expected) + "\n") << frames;
    }
}

TEST_F(CliStreams, AModuleThatIsNotThereIsNamedWithTheWayToGiveIt) {
    const std::string copy = dir_.file("brivelstone");
    std::filesystem::copy_file(BRIVELSTONE_CLI, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const CliRun run = run_shell(shell_quote(copy) + " info");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot find the module"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("give its path with --module PATH"), std::string::npos) << run.err;
    // A bare name is that file here, not a search of the library path.
    std::filesystem::copy_file(FAKE_MODULE, dir_.file("libfake.so"));
    const CliRun here = run_shell("cd " + shell_quote(dir_.path().string()) +
                                  " && \"$CLI\" info --module libfake.so");
    ASSERT_EQ(here.status, 0) << here.err;
    EXPECT_NE(here.out.find("module:      ./libfake.so"), std::string::npos) << here.out;
}

TEST_F(CliStreams, QuietSilencesTheDecodersToo) {
    const std::string mp3 =
        write("short.mp3", chord_signal(3.0, 44100, 2), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    std::string bytes = read_file(mp3);
    write_bytes(mp3, bytes.substr(0, bytes.size() / 2));  // a cut stream: decoders complain
    const CliRun quiet = run_cli({"fingerprint", "--quiet", mp3});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "");
    const CliRun loud = run_cli({"fingerprint", mp3});
    EXPECT_NE(loud.err.find("brivelstone: " + mp3 + ": too short"), std::string::npos) << loud.err;
}

TEST_F(CliStreams, FormatsLibsndfileDoesNotReadAreDecodedWithFfmpeg) {
#if !defined(BRIVELSTONE_HAVE_FFMPEG)
    GTEST_SKIP() << "built without FFmpeg's libraries";
#else
    ASSERT_EQ(std::system("command -v ffmpeg >/dev/null 2>&1"), 0) << "scripts/install-deps test";
    const std::string wav = write("a.wav", chord_signal(16.0, 44100, 2));
    const std::string m4a = dir_.file("a.m4a");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -nostdin -i " + shell_quote(wav) +
                           " -c:a aac -b:a 192k " + shell_quote(m4a))
                              .c_str()),
              0);
    const CliRun run = run_cli({"fingerprint", "--format", "json", wav, m4a});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_EQ(out.size(), 2u);
    const nlohmann::json a = nlohmann::json::parse(out[0]);
    const nlohmann::json b = nlohmann::json::parse(out[1]);
    EXPECT_EQ(b["audio"]["format"], "MOV AAC");
    EXPECT_EQ(b["audio"]["sample_size"], 16) << "fed as 16-bit like the rest";
    EXPECT_EQ(b["audio"]["channels"], 2);
    // Lossy coding moves the values only a little.
    double difference = 0;
    for (size_t i = 0; i < 30; ++i)
        difference += std::abs(a["values"][i].get<double>() - b["values"][i].get<double>());
    EXPECT_LT(difference, 0.1 * 2 * 32768) << out[0] << "\n" << out[1];
    const CliRun info = run_cli({"info"});
    EXPECT_NE(info.out.find("decoders:    FFmpeg: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("decoders:    libsndfile: "), std::string::npos) << info.out;
#endif
}

// Without a usable FFmpeg plugin, an input only FFmpeg reads is refused
// with what is missing, not as an unreadable file; other inputs still say
// what libsndfile said, and add that FFmpeg could not be tried.
TEST_F(CliStreams, WithoutAUsableFfmpegPluginTheRefusalSaysWhatIsMissing) {
    const std::filesystem::path built = std::filesystem::path(BRIVELSTONE_CLI).parent_path();
    const std::string module = (built / "libbrivelstone.so").string();
    const std::string m4a = dir_.file("track.m4a");
    write_bytes(m4a, std::string("\0\0\0\x18"
                                 "ftypM4A \0\0\0\0M4A isom",
                                 24) +
                         std::string(64, 'x'));
    const std::string adts = dir_.file("track.aac");
    write_bytes(adts, std::string("\xFF\xF1\x50\x80\x02\x1F\xFC", 7) + std::string(64, '\0'));
    const std::string text = dir_.file("notes.txt");
    write_bytes(text, std::string(200, 'a'));
#if defined(BRIVELSTONE_HAVE_FFMPEG)
    const std::string not_installed =
        "the FFmpeg decoder plugin is not installed (no "
        "libbrivelstone_ffmpeg.so beside the program";
#else
    const std::string not_installed = "this build has no FFmpeg decoder plugin";
#endif
    struct Case {
        const char* name;
        const char* plugin_bytes;  // the plugin file's content; null: no such file
        std::string says;
    };
    const Case cases[] = {
        {"not there", nullptr, not_installed},
        {"not a library", "not a shared object\n", "the FFmpeg decoder plugin cannot be loaded: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string program = folder.file("brivelstone");
        std::filesystem::copy_file(BRIVELSTONE_CLI, program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        if (c.plugin_bytes != nullptr)
            write_bytes(folder.file("libbrivelstone_ffmpeg.so"), c.plugin_bytes);
        const std::string run_program = shell_quote(program) + " fingerprint --module " +
                                        shell_quote(module) + " --format json ";
        const CliRun run = run_shell(run_program + shell_quote(m4a) + " " + shell_quote(adts) +
                                     " " + shell_quote(text));
        EXPECT_EQ(run.status, 1) << run.err;
        const std::vector<std::string> out = lines(run.out);
        ASSERT_EQ(out.size(), 3u) << run.out;
        const std::string expected[] = {
            "MP4 (M4A/AAC, ALAC, MOV) input, which only the FFmpeg decoder reads: " + c.says,
            "AAC (ADTS) input, which only the FFmpeg decoder reads: " + c.says,
            "unsupported or unreadable audio format (",
        };
        for (size_t i = 0; i < 3; ++i) {
            const nlohmann::json record = nlohmann::json::parse(out[i]);
            EXPECT_EQ(record["error"]["kind"], "unsupported_format") << out[i];
            const std::string message = record["error"]["message"];
            EXPECT_EQ(message.rfind(expected[i], 0), 0u) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
        const CliRun info =
            run_shell(shell_quote(program) + " info --module " + shell_quote(module));
        EXPECT_NE(info.out.find("FFmpeg: not available: " + c.says), std::string::npos) << info.out;
    }
#if defined(BRIVELSTONE_HAVE_FFMPEG)
    // With the plugin, FFmpeg is tried and nothing is said to be missing.
    const CliRun with = run_cli({"fingerprint", m4a, text});
    EXPECT_EQ(with.status, 1);
    EXPECT_EQ(with.err.find("plugin"), std::string::npos) << with.err;
    EXPECT_NE(with.err.find(m4a + ": unsupported or unreadable audio format ("), std::string::npos)
        << with.err;
#endif
}

}  // namespace

// The matching commands on long inputs: every job holds one block of audio
// and the module's per-frame values, whatever the input's length; a cut is
// applied while reading, so reading stops at its end (they used to decode
// every input whole first: 2.1 GB for a 10 s cut of three hours).
class MatchStreams : public CliStreams {
protected:
    static constexpr uint32_t kRate = 44100;
    static constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo

    void SetUp() override {
        music_ = to_stereo_pcm(chord_signal(30.0, kRate, 2, 0.0, 3));
        write_bytes(dir_.file("music.raw"), music_);
        const std::string track = dir_.file("track.wav");
        write_bytes(track, wav_header(kRate, 2, static_cast<uint32_t>(music_.size())) + music_);
        ASSERT_EQ(run_cli({"index", "add", db(), track}).status, 0);
    }
    std::string db() const { return dir_.file("index.db"); }
    std::string track() const { return dir_.file("track.wav"); }

    static std::string to_stereo_pcm(const Signal& signal) {
        std::string bytes;
        for (const double value : signal.samples) {
            const auto sample = static_cast<int16_t>(
                std::fmax(-32768.0, std::fmin(32767.0, std::round(value * 32768.0))));
            bytes += static_cast<char>(static_cast<uint16_t>(sample) & 0xFFu);
            bytes += static_cast<char>(static_cast<uint16_t>(sample) >> 8);
        }
        return bytes;
    }

    // A WAV of `seconds`, silent but for the music `music_at` seconds in;
    // the silence is a hole in the file, so it takes no room on disk.
    std::string long_file(const std::string& name, uint32_t seconds, uint32_t music_at) {
        const std::string path = dir_.file(name);
        const uint64_t data_bytes = uint64_t{kRate} * kFrameBytes * seconds;
        write_bytes(path, wav_header(kRate, 2, static_cast<uint32_t>(data_bytes)));
        {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(static_cast<std::streamoff>(44 + uint64_t{kRate} * kFrameBytes * music_at));
            file.write(music_.data(), static_cast<std::streamsize>(music_.size()));
        }
        std::filesystem::resize_file(path, 44 + data_bytes);
        return path;
    }

    std::string music_;
};

TEST_F(MatchStreams, LongInputsNeedLittleMemory) {
#if !defined(BRIVELSTONE_SANITIZED_BUILD)
    constexpr uint32_t kLong = 3600;  // an hour: 635 MB decoded
    constexpr uint32_t kWhole = 600;  // ten minutes, analysed whole
    // Past this the program is stopped: an endless stream held whole would
    // otherwise take all the memory there is before it failed.
    const std::string limit = "ulimit -v 4194304; ";
#else
    constexpr uint32_t kLong = 600;
    constexpr uint32_t kWhole = 120;
    const std::string limit;
#endif
    const std::string hour = long_file("hour.wav", kLong, 60);
    write_bytes(dir_.file("stream-header.wav"), wav_header(kRate, 2, 0xFFFFFFF0u));
    const std::string header = shell_quote(dir_.file("stream-header.wav"));
    const std::string music = shell_quote(dir_.file("music.raw"));
    std::string wholes;
    for (int i = 0; i < 4; ++i)
        wholes += " " + shell_quote(long_file("whole" + std::to_string(i) + ".wav", kWhole, 0));
    const std::string cli = "\"$CLI\" ";
    const std::string quiet_db = " --quiet " + shell_quote(db());
    struct Case {
        const char* what;
        std::string script;
        bool finds_the_track;
    };
    const Case cases[] = {
        {"a 10 s cut of a long file",
         cli + "identify" + quiet_db + " " + shell_quote(hour) + " --start 62 --duration 10", true},
        {"a 10 s cut of a long stream",
         "{ cat " + header + "; cat " + music + "; cat " + music + "; cat " + music + "; head -c " +
             std::to_string(uint64_t{kRate} * kFrameBytes * kLong) + " /dev/zero; } | " + cli +
             "identify" + quiet_db + " - --start 32 --duration 10",
         true},
        {"a 10 s cut of an endless stream",
         limit + "{ cat " + header + "; while cat " + music + "; do :; done; } | " + cli +
             "identify" + quiet_db + " - --start 5 --duration 10",
         true},
        {"four long queries at once", cli + "identify" + quiet_db + " --jobs 4" + wholes, true},
        {"four long files added at once",
         cli + "index add --quiet " + shell_quote(dir_.file("other.db")) + " --jobs 4" + wholes,
         false},
        {"four long files compared, 100000 jobs", cli + "dedup --quiet --jobs 100000" + wholes,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir_.file("out");
        int status = 0;
        const long peak = peak_kib_of(
            "trap '' PIPE; " + c.script + " >" + shell_quote(out) + " 2>/dev/null", status);
        EXPECT_EQ(status, 0);
        if (c.finds_the_track) {
            EXPECT_NE(read_file(out).find("\t1\t"), std::string::npos) << read_file(out);
        }
#if !defined(BRIVELSTONE_SANITIZED_BUILD)
        EXPECT_LT(peak, 80 * 1024) << "KiB at the peak";
#else
        (void)peak;
#endif
    }
}

// The work follows the seconds an input declares: a 1 Hz file of a few
// kilobytes stood for hours of analysis (61 hours in 882 KB took 141 s).
// Rates the analysis would multiply many times over are refused at once.
TEST_F(MatchStreams, RatesFarBelowTheAnalysisRateAreRefused) {
    const std::string slow = dir_.file("slow.wav");
    std::string samples = music_.substr(0, 4000 * kFrameBytes);  // 4000 frames: 67 minutes at 1 Hz
    write_bytes(slow, wav_header(1, 2, static_cast<uint32_t>(samples.size())) + samples);
    const std::string low = dir_.file("low.wav");
    write_bytes(low, wav_header(3999, 2, static_cast<uint32_t>(samples.size())) + samples);
    const std::vector<std::string> commands[] = {
        {"identify", db(), slow},   {"compare", track(), slow},
        {"compare", slow, track()}, {"index", "add", dir_.file("other.db"), slow},
        {"dedup", track(), slow},   {"identify", db(), low},
    };
    for (const std::vector<std::string>& args : commands) {
        const CliRun run = run_cli(args);
        const std::string& input = args.back() == track() ? slow : args.back();
        const std::string rate = input == slow ? "1" : "3999";
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_NE(run.err.find(input + ": sample rate " + rate +
                               " Hz is too low: matching needs at least 4000 Hz"),
                  std::string::npos)
            << args[0] << ": " << run.err;
    }
}

// The module keeps at most 65536 frames of a recording, about 4.7 hours on
// the matcher's frame grid; an index that took the first 4.7 hours of a
// longer one would never find its tail, so such a recording is refused and
// nothing is stored.
TEST_F(MatchStreams, ARecordingLongerThanTheMatcherTakesIsRefusedNotCut) {
#if defined(BRIVELSTONE_SANITIZED_BUILD)
    GTEST_SKIP() << "5 hours of audio: too slow under sanitizers";
#else
    // The lowest rate matching takes, mono, so the 5 hours are few bytes to
    // decode; all but the music is a hole in the file.
    constexpr uint32_t kLowRate = 4000;
    constexpr uint64_t kSeconds = 5 * 3600;
    constexpr uint64_t kDataBytes = kLowRate * 2 * kSeconds;
    const std::string path = dir_.file("day.wav");
    std::string mono;
    for (size_t i = 0; i + kFrameBytes <= music_.size() && mono.size() < kLowRate * 2 * 20;
         i += kFrameBytes)
        mono.append(music_, i, 2);  // the left channel, read at the lower rate
    write_bytes(path, wav_header(kLowRate, 1, static_cast<uint32_t>(kDataBytes)) + mono);
    std::filesystem::resize_file(path, 44 + kDataBytes);

    const std::string other = dir_.file("other.db");
    const CliRun run = run_cli({"index", "add", other, path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(path + ": too long: matching takes at most 4.7 hours"),
              std::string::npos)
        << run.err;
    const CliRun list = run_cli({"index", "list", other});
    EXPECT_EQ(list.out, "") << list.err;
#endif
}
