// SPDX-License-Identifier: Apache-2.0
// One input through the stand-in module, which completes after one second of
// audio and reports in its DATA how much it was fed, in how many blocks.
#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <brivelstone/match/error.h>
#include <gtest/gtest.h>

#include "audio_fixture.h"
#include "brivelstone/kit/error_kind_of.h"
#include "brivelstone/kit/fingerprint_job.h"
#include "brivelstone/kit/settings_probe.h"

namespace {

using namespace brivelstone::kit;
using brivelstone::test::chord_signal;
using brivelstone::test::TempDir;
using brivelstone::test::write_audio;
using brivelstone::test::write_bytes;

// Loaded at the first call and then shared by the tests, so the reference stays valid until the
// program ends.
const brivelstone::Module& fake() {
    static const brivelstone::Module module = brivelstone::Module::load(FAKE_MODULE);
    return module;
}

struct Fed {
    // In the order in which the module writes them to its DATA, since fed() fills them by
    // position.
    int32_t bytes, feeds, largest_block;
};

// Uses EXPECT and then its own check, because ASSERT cannot leave a function that returns a value.
// On a wrong count it gives zeros and never indexes past the end.
Fed fed(const JobOutcome& outcome) {
    EXPECT_EQ(outcome.document.values.size(), 3u);
    if (outcome.document.values.size() != 3)
        return {};
    return {outcome.document.values[0], outcome.document.values[1], outcome.document.values[2]};
}

TEST(FingerprintJob, StopsDecodingOnceTheModuleIsCompleteAndFeedsFixedBlocks) {
    TempDir dir;
    // 60 s against the one second needed. Decoding to the end would take 480000 / 4096, or 118
    // feeds, so the count of 2 below shows that the job stopped early.
    write_audio(dir.file("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                chord_signal(60.0, 8000, 2));
    JobSettings settings;
    JobOutcome outcome = fingerprint_input(fake(), dir.file("long.wav"), settings);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // One second is 8000 frames: two blocks of 4096 stereo 16-bit frames.
    Fed f = fed(outcome);
    EXPECT_EQ(f.feeds, 2);
    // A frame is 2 channels of 2 bytes, so 4 bytes. The second block is fed whole although the
    // module needs only 3904 of its frames: 8192 frames, 32768 bytes in all.
    EXPECT_EQ(f.bytes, 2 * 4096 * 4);
    EXPECT_EQ(f.largest_block, 4096 * 4);
    EXPECT_EQ(outcome.audio_format, "WAV 16-bit");
    EXPECT_EQ(outcome.document.channels, 2u);
    EXPECT_EQ(outcome.document.sample_rate, 8000u);
    // rfind with position 0 finds the words only at the very start, so 0 means that the text
    // begins with them.
    EXPECT_EQ(outcome.document_text.rfind("<FINGERPRINT", 0), 0u);

    // Exactly the block asked for, however the decoder cuts its reads.
    for (const uint32_t frames : {1000u, 100000u}) {
        settings.block_frames = frames;
        outcome = fingerprint_input(fake(), dir.file("long.wav"), settings);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        f = fed(outcome);
        // Division rounded up: 1000 frames give 8999 / 1000 = 8 feeds, and 100000 give 107999 /
        // 100000 = 1. The file's 480000 frames can fill even the larger block.
        EXPECT_EQ(f.feeds, (8000 + frames - 1) / frames) << frames;
        EXPECT_EQ(f.largest_block, static_cast<int32_t>(frames * 4)) << frames;
    }
}

TEST(FingerprintJob, EightBitFilesAreFedAs16BitAndRawPcmAsDeclared) {
    TempDir dir;
    write_audio(dir.file("u8.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, chord_signal(2.0, 8000, 1));
    JobOutcome outcome = fingerprint_input(fake(), dir.file("u8.wav"), JobSettings{});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The document tells what the module was fed, while audio_format tells how the file stores it,
    // so the two differ for an 8-bit WAV.
    EXPECT_EQ(outcome.document.sample_size, 16u);
    EXPECT_EQ(outcome.audio_format, "WAV 8-bit");

    // At one byte a frame and 8000 Hz this is 2.5 s, more than the module needs.
    write_bytes(dir.file("a.raw"), std::string(20000, '\x80'));
    JobSettings settings;
    settings.raw_pcm = RawPcmFormat{8000, 1, 8};
    outcome = fingerprint_input(fake(), dir.file("a.raw"), settings);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.document.sample_size, 8u);
    // Raw samples are not widened: two blocks of 4096 one-byte frames. Feeding them as 16-bit
    // would double the figure.
    EXPECT_EQ(fed(outcome).bytes, 2 * 4096);
}

TEST(FingerprintJob, WorkOrderIdentifierReachesTheResult) {
    TempDir dir;
    write_audio(dir.file("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, chord_signal(2.0, 8000, 1));
    JobSettings settings;
    settings.work_order_id = "order-9";
    const JobOutcome outcome = fingerprint_input(fake(), dir.file("a.flac"), settings);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.document.work_order_id, std::optional<std::string>("order-9"));
}

// The settings as the program makes them before a batch.
JobSettings probed(const std::string& config_text = "") {
    const ProbedSettings probe = probe_settings(fake(), config_text, "", std::nullopt);
    JobSettings settings;
    // Must be the very text that was probed: the needed seconds follow the settings, so figures
    // from another text would give a wrong message.
    settings.config_text = config_text;
    settings.needed_seconds = probe.needed_seconds;
    settings.silence_probe_config = probe.silence_probe_config;
    return settings;
}

TEST(FingerprintJob, FailuresBecomeOnePlainWordsCause) {
    TempDir dir;
    // Half a second, of which 0.25 s is dropped as silence: the 0.25 s left is short of the 1.00 s
    // needed, and the message gives all three numbers.
    write_audio(dir.file("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                chord_signal(0.5, 8000, 1));
    write_audio(dir.file("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, chord_signal(2.0, 8000, 1));
    write_bytes(dir.file("junk.wav"), "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    // No tone after 0.1 s of silence. The file has samples but no signal, which must be told apart
    // from empty.wav below, a file with no samples at all.
    write_audio(dir.file("silent.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                chord_signal(0.0, 8000, 1, 0.1));
    write_audio(dir.file("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                chord_signal(0.0, 8000, 1));
    // Past the probe before the batch, only the input's own format can be refused.
    JobSettings refused;
    // Set by hand and not through probed(), because the probe itself throws on this text.
    refused.config_text = "<c><BV_CONFIG><FRAME_COUNT>-1</FRAME_COUNT></BV_CONFIG></c>";
    // The tone starts after 3 s of silence, past the 1 s limit set below, so the job gives up
    // before it reaches audio that would have been enough.
    write_audio(dir.file("late.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                chord_signal(2.0, 8000, 1, 3.0));
    JobSettings limited = probed();
    limited.max_silence_seconds = 1;
    struct Case {
        std::string path;
        JobSettings settings;
        ErrorKind kind;
        std::string error;
    };
    // Messages are compared whole, so changing a word in one means changing it here. The kind is
    // checked apart from the words, because hosts act on the kind.
    const Case cases[] = {
        // The stand-in drops 0.25 s as silence and needs 1 s after it.
        {dir.file("short.wav"), probed(), ErrorKind::TooShort,
         "too short: the module needs 1.00 s of audio after the leading silence, the file has "
         "0.25 s (after 0.25 s of silence)"},
        {dir.file("silent.wav"), probed(), ErrorKind::NoSignal, "no signal: the file is silent"},
        {dir.file("empty.wav"), probed(), ErrorKind::TooShort,
         "too short: the file holds no audio"},
        {dir.file("late.wav"), limited, ErrorKind::NoSignal,
         "no signal found in the first 1 s (see --max-seconds)"},
        {dir.file("ok.wav"), refused, ErrorKind::Refused,
         "the module cannot take this input (WAV 16-bit, 1 channels, 8000 Hz): FRAME_COUNT must "
         "not be negative"},
        {dir.file("missing.wav"), JobSettings{}, ErrorKind::CannotOpen,
         "cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        // A failed input comes back as an outcome and not as an exception, so one bad file need
        // not end a batch.
        const JobOutcome outcome = fingerprint_input(fake(), c.path, c.settings);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.error_kind, c.kind) << c.error;
    }
    const JobOutcome junk = fingerprint_input(fake(), dir.file("junk.wav"), JobSettings{});
    EXPECT_FALSE(junk.ok);
    // Only the beginning is fixed; what follows it is left open.
    EXPECT_EQ(junk.error.rfind("unsupported or unreadable audio format", 0), 0u) << junk.error;
    EXPECT_EQ(junk.error_kind, ErrorKind::UnsupportedFormat);
}

// Unlike a failed input, refused settings are thrown: they would fail for every input alike, so
// they have to stop the batch before it starts.
TEST(FingerprintJob, SettingsTheModuleRefusesAreRefusedOnceBeforeTheBatch) {
    try {
        probe_settings(fake(), "<c><BV_CONFIG><FRAME_COUNT>-1</FRAME_COUNT></BV_CONFIG></c>", "",
                       std::nullopt);
        ADD_FAILURE() << "accepted";
    } catch (const SettingsRefused& error) {
        // what() puts the program's own words in front, while message() below gives the module's
        // words alone.
        EXPECT_STREQ(error.what(),
                     "the module refused the settings: FRAME_COUNT must not be negative");
        // The module's own status and words, for the hosts that show them.
        EXPECT_EQ(error.status(), STATUS_BAD_ARGUMENT);
        EXPECT_EQ(error.message(), "FRAME_COUNT must not be negative");
    }
    const ProbedSettings fine = probe_settings(fake(), "", "", std::nullopt);
    EXPECT_DOUBLE_EQ(fine.needed_seconds, 1.0) << "the stand-in echoes one second";
    EXPECT_EQ(fine.frame_samples, 1024u);
    EXPECT_FALSE(fine.silence_probe_config.empty());
}

TEST(FingerprintJob, NeededSecondsFollowTheEchoedSettings) {
    ResultDocument document;
    // A document without configuration values falls back to the default for each key, so the
    // function also works when nothing was echoed.
    EXPECT_NEAR(needed_seconds(document), 156672.0 / 11025.0, 1e-9) << "defaults: 14.21 s";
    document.config = {{"FRAME_COUNT", "4"},
                       {"FRAME_OFFSET", "2"},
                       {"SAMPLE_RATE", "8000"},
                       {"LOG2_FRAME_SAMPLES", "13"},
                       {"FRAME_SAMPLE_OFFSET", "4000"}};
    // The last frame starts 5 steps of 4000 samples in, from 4 frames and an offset of 2 (4 + 2 -
    // 1), and is 2^13 = 8192 samples long. That makes 28192 samples, or 3.524 s at 8000 Hz.
    EXPECT_NEAR(needed_seconds(document), (5 * 4000 + 8192) / 8000.0, 1e-9);
}

// Every host reads a failed input's kind from the one table.
TEST(ErrorKindOf, EveryFailureOfAnInputHasTheKitsKind) {
    using Kind = brivelstone::match::MatchError::Kind;
    using brivelstone::match::MatchError;
    // Left empty: it is needed only to build the GeneratorError, and the kind expected does not
    // depend on it.
    const ErrorReport report{};
    const struct {
        const char* name;
        // An exception_ptr keeps the exception's real type, so unrelated classes can share one
        // table without being thrown here.
        std::exception_ptr failure;
        ErrorKind kind;
    } cases[] = {
        {"cannot open", std::make_exception_ptr(AudioError(ErrorKind::CannotOpen, "gone")),
         ErrorKind::CannotOpen},
        {"broken data", std::make_exception_ptr(AudioError(ErrorKind::DecodeFailed, "bad")),
         ErrorKind::DecodeFailed},
        {"too short to match", std::make_exception_ptr(MatchError(Kind::TooShort, "short")),
         ErrorKind::TooShort},
        {"silent", std::make_exception_ptr(MatchError(Kind::Silent, "silent")),
         ErrorKind::NoSignal},
        {"gone while hashed", std::make_exception_ptr(MatchError(Kind::NotFound, "gone")),
         ErrorKind::CannotOpen},
        {"too long to match", std::make_exception_ptr(MatchError(Kind::TooLong, "long")),
         ErrorKind::Refused},
        {"the module's refusal",
         std::make_exception_ptr(brivelstone::GeneratorError("Feed", report, STATUS_BAD_ARGUMENT)),
         ErrorKind::Refused},
        {"anything else", std::make_exception_ptr(std::runtime_error("odd")),
         ErrorKind::DecodeFailed},
    };
    // The last entry fixes the fallback: an exception of no known type counts as DecodeFailed.
    // TooLong is Refused, since the input can be read but not taken.
    for (const auto& c : cases)
        EXPECT_EQ(error_kind_of(c.failure), c.kind) << c.name;
    EXPECT_EQ(audio_kind_of(Kind::TooShort), ErrorKind::TooShort);
    EXPECT_EQ(audio_kind_of(Kind::Silent), ErrorKind::NoSignal);
    // Not every match failure has a kind for an input. StoreIo gives no value, so a caller has to
    // check before using the result.
    EXPECT_EQ(audio_kind_of(Kind::StoreIo), std::nullopt);
}

}  // namespace
