// SPDX-License-Identifier: Apache-2.0
// Inputs that are streams, very long, very large, many, or in formats
// libsndfile does not read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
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

// Peak resident memory of `script` and everything it ran, in KiB.
long peak_kib_of(const std::string& script, int& status) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("CLI", BRIVELSTONE_CLI, 1);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct rusage usage {};
    int raw = 0;
    wait4(child, &raw, 0, &usage);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return usage.ru_maxrss;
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

}  // namespace
