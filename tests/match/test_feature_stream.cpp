// SPDX-License-Identifier: Apache-2.0
// Features of audio fed in pieces: the same, value for value, as one
// generator per phase fed the whole input at once; the answers for short and
// silent inputs unchanged; rates the analysis would have to multiply many
// times over refused before any work.
#include <brivelstone/host/generator.h>
#include <brivelstone/host/module.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "brivelstone/match/error.h"
#include "brivelstone/match/feature_stream.h"
#include "brivelstone/match/fingerprinter.h"
#include "melody_fixture.h"

namespace bm = brivelstone::match;
using brivelstone::Generator;
using brivelstone::test::melody_signal;
using brivelstone::test::Signal;
using brivelstone::test::to_pcm16;

namespace {

const brivelstone::Module& module() {
    static const brivelstone::Module loaded = brivelstone::Module::load(BRIVELSTONE_MODULE_FILE);
    return loaded;
}

// One phase made the plain way: its own generator fed everything after the
// phase's dropped samples in one go.
std::optional<bm::Features> whole_input_phase(const std::vector<int16_t>& pcm, uint32_t channels,
                                              uint32_t rate, uint32_t phase) {
    const auto drop = static_cast<size_t>(
        std::llround(phase * double{bm::kPhaseSamples} * rate / bm::kAnalysisRate));
    const size_t frames = pcm.size() / channels;
    if (drop >= frames)
        return std::nullopt;
    Generator generator(module(), channels, rate, 16, bm::raw_frames_config_text());
    if (!generator.feed_all(pcm.data() + drop * channels,
                            (frames - drop) * channels * sizeof(int16_t)))
        generator.finish_feeding();
    const std::optional<std::string> document = generator.result();
    if (!document)
        return std::nullopt;
    const std::vector<uint8_t> block = bm::raw_block_from_document(*document);
    return bm::features_from_raw(bm::parse_raw_block(block.data(), block.size()),
                                 static_cast<double>(drop) / rate);
}

// The stream fed in pieces of the given sizes, taken in turn.
std::vector<bm::Features> streamed(const std::vector<int16_t>& pcm, uint32_t channels,
                                   uint32_t rate, uint32_t phases,
                                   const std::vector<size_t>& pieces, uint32_t threads,
                                   bool length_known) {
    bm::FeatureStream stream(module(), channels, rate, 0, phases, threads,
                             length_known ? pcm.size() / channels : 0);
    const size_t frames = pcm.size() / channels;
    size_t at = 0;
    for (size_t k = 0; at < frames; ++k) {
        const size_t take = std::min(pieces[k % pieces.size()], frames - at);
        stream.feed(pcm.data() + at * channels, take);
        at += take;
    }
    EXPECT_EQ(stream.frames(), frames);
    EXPECT_FALSE(stream.complete());
    return stream.finish();
}

Signal after_silence(Signal signal, double seconds) {
    const auto frames = static_cast<size_t>(seconds * signal.rate) * signal.channels;
    signal.samples.insert(signal.samples.begin(), frames, 0.0);
    return signal;
}

Signal stereo(const Signal& left, const Signal& right) {
    Signal both{2, left.rate, {}};
    for (size_t i = 0; i < left.samples.size(); ++i) {
        both.samples.push_back(left.samples[i]);
        both.samples.push_back(right.samples[i]);
    }
    return both;
}

}  // namespace

TEST(FeatureStream, PiecesGiveTheFeaturesOfTheWholeInput) {
    struct Case {
        const char* what;
        Signal signal;
        uint32_t phases;
        std::vector<size_t> pieces;
        uint32_t threads;   // 0: fed on the caller's thread
        bool length_known;  // the stream is told how long the input is
    };
    const Case cases[] = {
        {"query, odd pieces",
         melody_signal(14, 22050, 4, 2.0),
         bm::kPhaseCount,
         {1, 4097, 333},
         0,
         false},
        {"query, the read size", melody_signal(12, 44100, 5), bm::kPhaseCount, {65536}, 0, false},
        {"query, one frame at a time", melody_signal(10, 8000, 6), bm::kPhaseCount, {1}, 0, false},
        {"reference, stereo",
         stereo(melody_signal(20, 16000, 7), melody_signal(20, 16000, 8, 0.0, 0.5)),
         1,
         {4096, 5000, 7},
         0,
         false},
        // Threads of the stream's own: every phase on one, on three (the
        // phases shared unevenly) and on one each, and a reference fed
        // while the next piece is read.
        {"query on one thread",
         melody_signal(12, 44100, 5),
         bm::kPhaseCount,
         {65536, 777},
         1,
         false},
        {"query on three threads",
         melody_signal(14, 48000, 9),
         bm::kPhaseCount,
         {4096, 9999},
         3,
         false},
        {"query, a thread a phase, odd pieces",
         melody_signal(14, 22050, 4, 2.0),
         bm::kPhaseCount,
         {1, 4097, 333},
         bm::kPhaseCount,
         false},
        {"reference on a thread",
         stereo(melody_signal(20, 16000, 7), melody_signal(20, 16000, 8, 0.0, 0.5)),
         1,
         {4096, 5000, 7},
         1,
         false},
        // Resampled once for every phase (the length known, no threads), at
        // each rate that allows it, in the read size and in odd pieces; after
        // leading silence the phases get their own generators after all; at
        // 48 kHz there is nothing to share.
        {"resampled once, 44.1 kHz",
         melody_signal(12, 44100, 5),
         bm::kPhaseCount,
         {65536},
         0,
         true},
        {"resampled once, stereo 44.1 kHz, odd pieces",
         stereo(melody_signal(11, 44100, 7), melody_signal(11, 44100, 8, 0.0, 0.5)),
         bm::kPhaseCount,
         {4097, 333, 65536},
         0,
         true},
        {"resampled once, 22.05 kHz, after silence",
         after_silence(melody_signal(12, 22050, 4, 2.0), 1.5),
         bm::kPhaseCount,
         {1, 4097, 333},
         0,
         true},
        {"resampled once, 11025 Hz", melody_signal(12, 11025, 3), bm::kPhaseCount, {4096}, 0, true},
        {"length known at 48 kHz", melody_signal(12, 48000, 9), bm::kPhaseCount, {65536}, 0, true},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> pcm = to_pcm16(c.signal);
        const std::vector<bm::Features> got = streamed(
            pcm, c.signal.channels, c.signal.rate, c.phases, c.pieces, c.threads, c.length_known);
        std::vector<bm::Features> expected;
        for (uint32_t phase = 0; phase < c.phases; ++phase) {
            std::optional<bm::Features> one =
                whole_input_phase(pcm, c.signal.channels, c.signal.rate, phase);
            if (one && one->frame_count >= bm::kMinFrames)
                expected.push_back(std::move(*one));
        }
        ASSERT_EQ(got.size(), expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].frame_count, expected[i].frame_count) << c.what << ", phase " << i;
            EXPECT_EQ(got[i].start_seconds, expected[i].start_seconds) << c.what << ", phase " << i;
            EXPECT_EQ(got[i].values, expected[i].values) << c.what << ", phase " << i;
        }
    }
}

TEST(FeatureStream, ShortSilentAndLowRateInputsSaySo) {
    struct Case {
        const char* what;
        Signal signal;
        std::optional<bm::MatchError::Kind> kind;  // nothing: features made
    };
    const Case cases[] = {
        {"too short", melody_signal(2, 22050, 1), bm::MatchError::Kind::TooShort},
        {"silent", Signal{1, 22050, std::vector<double>(22050 * 20, 0.0)},
         bm::MatchError::Kind::Silent},
        {"1 Hz", Signal{1, 1, std::vector<double>(100, 0.5)}, bm::MatchError::Kind::RateTooLow},
        {"just below the lowest rate", melody_signal(12, bm::kMinSampleRate - 1, 2),
         bm::MatchError::Kind::RateTooLow},
        {"the lowest rate", melody_signal(12, bm::kMinSampleRate, 2), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> pcm = to_pcm16(c.signal);
        std::optional<bm::MatchError::Kind> kind;
        try {
            bm::FeatureStream stream(module(), c.signal.channels, c.signal.rate, 0,
                                     bm::kPhaseCount);
            stream.feed(pcm.data(), pcm.size());
            EXPECT_FALSE(stream.finish().empty()) << c.what;
        } catch (const bm::MatchError& error) {
            kind = error.kind();
        }
        EXPECT_EQ(kind, c.kind) << c.what;
    }
}
