// SPDX-License-Identifier: Apache-2.0
// Segments and timelines through the real module: splices of indexed
// recordings give one segment each with its ends in place, unindexed music
// gives none, and a long stream scanned in chunks gives the timeline of
// what it holds.
#include <brivelstone/host/module.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/segments.h"
#include "brivelstone/match/sqlite_store.h"
#include "brivelstone/match/timeline.h"
#include "melody_fixture.h"

namespace bm = brivelstone::match;
using brivelstone::test::melody_signal;
using brivelstone::test::Signal;
using brivelstone::test::to_pcm16;

namespace {

constexpr uint32_t kRate = 22050;
constexpr double kTrackSeconds = 60;
// Indexed: seeds 1 to 4. Seeds from 7 on are music the index never saw.
constexpr uint32_t kIndexedSeeds = 4;
// Segment ends are placed from frames of about 3 s: within about 1 s of the
// truth (these splices give up to 1.17 s).
constexpr double kEndTolerance = 1.25;

const brivelstone::Module& module() {
    static const brivelstone::Module loaded = brivelstone::Module::load(BRIVELSTONE_MODULE_FILE);
    return loaded;
}

std::vector<bm::Features> phases_of(const Signal& signal) {
    const std::vector<int16_t> pcm = to_pcm16(signal);
    const bm::Fingerprinter fingerprinter(module());
    return fingerprinter.query_phases({pcm.data(), signal.frames(), signal.channels, signal.rate});
}

// One piece of a query: `seconds` of the music of `seed` from `from` on.
struct Piece {
    uint32_t seed;
    double from;
    double seconds;
};

Signal spliced(const std::vector<Piece>& pieces) {
    Signal signal{1, kRate, {}};
    for (const Piece& piece : pieces) {
        const Signal part = melody_signal(piece.seconds, kRate, piece.seed, piece.from);
        signal.samples.insert(signal.samples.end(), part.samples.begin(), part.samples.end());
    }
    return signal;
}

// The segments a splice should give: one per indexed piece.
struct Expected {
    uint32_t seed;
    double query_start;
    double query_end;
    double reference_start;
};

std::vector<Expected> truth_of(const std::vector<Piece>& pieces) {
    std::vector<Expected> expected;
    double at = 0;
    for (const Piece& piece : pieces) {
        if (piece.seed <= kIndexedSeeds)
            expected.push_back({piece.seed, at, at + piece.seconds, piece.from});
        at += piece.seconds;
    }
    return expected;
}

class Segments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = bm::open_sqlite_store(":memory:", bm::OpenMode::CreateIfMissing).release();
        std::vector<bm::NewTrack> batch;
        for (uint32_t seed = 1; seed <= kIndexedSeeds; ++seed) {
            const Signal track = melody_signal(kTrackSeconds, kRate, seed);
            bm::TrackRecord record;
            record.path = path_of(seed);
            record.content_hash = "hash" + std::to_string(seed);
            record.duration_seconds = kTrackSeconds;
            batch.push_back(bm::prepare_track(std::move(record), phases_of(track).front()));
        }
        const std::vector<bm::AddOutcome> added = bm::Index(*store_).add(batch);
        for (uint32_t seed = 1; seed <= kIndexedSeeds; ++seed)
            ids_[added[seed - 1].id] = seed;
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
    }
    static std::string path_of(uint32_t seed) { return "/music/" + std::to_string(seed) + ".wav"; }

    static void expect_segments(const std::vector<bm::Segment>& found,
                                const std::vector<Expected>& expected, const std::string& what) {
        ASSERT_EQ(found.size(), expected.size()) << what;
        for (size_t i = 0; i < found.size(); ++i) {
            const bm::Segment& segment = found[i];
            const Expected& truth = expected[i];
            EXPECT_EQ(ids_[segment.track.id], truth.seed) << what << ", segment " << i;
            EXPECT_EQ(segment.track.path, path_of(truth.seed)) << what;
            EXPECT_NEAR(segment.query_start_seconds, truth.query_start, kEndTolerance)
                << what << ", segment " << i;
            EXPECT_NEAR(segment.query_end_seconds, truth.query_end, kEndTolerance)
                << what << ", segment " << i;
            // The track's stretch moves with the query's.
            EXPECT_NEAR(segment.reference_start_seconds - segment.query_start_seconds,
                        truth.reference_start - truth.query_start, 0.2)
                << what << ", segment " << i;
            EXPECT_NEAR(segment.reference_end_seconds - segment.reference_start_seconds,
                        segment.query_end_seconds - segment.query_start_seconds, 0.2)
                << what;
            EXPECT_GE(segment.confidence, 0.5) << what;
            EXPECT_LE(segment.confidence, 1.0) << what;
        }
    }

    static bm::Store* store_;
    static std::map<bm::TrackId, uint32_t> ids_;
};

bm::Store* Segments::store_ = nullptr;
std::map<bm::TrackId, uint32_t> Segments::ids_;

}  // namespace

TEST_F(Segments, SplicesGiveOneSegmentPerIndexedPiece) {
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"two indexed recordings", {{1, 5.0, 20}, {2, 12.0, 20}}},
        {"three, the middle one short", {{3, 30.0, 16}, {1, 2.5, 13}, {4, 20.0, 18}}},
        {"unindexed music first", {{7, 3.0, 15}, {3, 10.0, 20}}},
        {"unindexed music between", {{2, 0.0, 18}, {8, 6.0, 16}, {4, 31.3, 18}}},
        {"one recording in part, ending it", {{9, 0.0, 14}, {1, 44.0, 16}}},
        {"a recording to its end, then unindexed music", {{3, 42.0, 18}, {8, 0.0, 20}}},
        {"a recording to its end, then another", {{4, 40.0, 20}, {2, 5.0, 20}}},
        {"a whole clip", {{2, 9.4, 12}}},
    };
    bm::Index index(*store_);
    for (const Case& c : cases) {
        const Signal query = spliced(c.pieces);
        const std::vector<bm::Segment> found =
            bm::find_segments(index, phases_of(query), {}, query.frames() / double{kRate});
        expect_segments(found, truth_of(c.pieces), c.what);
    }
}

TEST_F(Segments, UnindexedMusicGivesNone) {
    bm::Index index(*store_);
    for (const uint32_t seed : {7u, 8u, 11u}) {
        EXPECT_TRUE(bm::find_segments(index, phases_of(melody_signal(40, kRate, seed))).empty())
            << "seed " << seed;
    }
    EXPECT_TRUE(bm::find_segments(index, phases_of(spliced({{7, 0, 20}, {9, 4, 20}, {12, 0, 20}})))
                    .empty());
}

TEST_F(Segments, AQueryTooShortSaysSo) {
    bm::Index index(*store_);
    bm::Features few;
    few.band_count = bm::kDefaultBandCount;
    few.frame_count = bm::kMinFrames - 1;
    few.values.assign(size_t{few.frame_count} * few.band_count, 0.1f);
    EXPECT_THROW(bm::find_segments(index, {few}), bm::MatchError);
}

// A stream scanned in chunks far shorter than it: the segments that chunks
// share are joined, and the timeline is the one of the whole.
TEST_F(Segments, ALongStreamGivesItsTimelineChunkByChunk) {
    const std::vector<Piece> pieces = {{1, 0.0, 55},  {8, 0.0, 30}, {2, 10.0, 45}, {3, 4.0, 50},
                                       {9, 20.0, 25}, {4, 1.0, 40}, {1, 30.0, 25}};
    const Signal signal = spliced(pieces);
    const std::vector<int16_t> pcm = to_pcm16(signal);
    bm::Index index(*store_);
    std::vector<bm::Segment> timeline;
    bm::TimelineSettings settings;
    settings.chunk_seconds = 45;  // chunks meet inside most pieces
    bm::TimelineScanner scanner(
        module(), index, 1, kRate, [&](const bm::Segment& s) { timeline.push_back(s); }, settings);
    constexpr size_t kBlock = 8192;
    for (size_t at = 0; at < pcm.size(); at += kBlock)
        scanner.feed(pcm.data() + at, std::min(kBlock, pcm.size() - at));
    scanner.finish();
    EXPECT_EQ(scanner.frames_fed(), pcm.size());
    expect_segments(timeline, truth_of(pieces), "timeline");
}

// A query of one window is the whole query: its answer, when known, is used
// as it is, and gives the segment a search would.
TEST_F(Segments, AQueryOfOneWindowTakesTheWholeQuerysAnswer) {
    bm::Index index(*store_);
    const Signal clip = melody_signal(10, kRate, 3, 21.0);
    const std::vector<bm::Features> phases = phases_of(clip);
    ASSERT_LE(phases.front().frame_count, bm::kWindowFrames);
    const double seconds = clip.frames() / double{kRate};
    const std::vector<bm::Match> whole = index.identify(phases, 3);
    ASSERT_FALSE(whole.empty());
    const std::vector<bm::Segment> searched = bm::find_segments(index, phases, {}, seconds);
    const std::vector<bm::Segment> reused = bm::find_segments(index, phases, {}, seconds, &whole);
    ASSERT_EQ(searched.size(), 1u);
    ASSERT_EQ(reused.size(), 1u);
    EXPECT_EQ(reused[0].track.id, searched[0].track.id);
    EXPECT_DOUBLE_EQ(reused[0].query_start_seconds, searched[0].query_start_seconds);
    EXPECT_DOUBLE_EQ(reused[0].query_end_seconds, searched[0].query_end_seconds);
    EXPECT_DOUBLE_EQ(reused[0].reference_start_seconds, searched[0].reference_start_seconds);
    EXPECT_DOUBLE_EQ(reused[0].confidence, searched[0].confidence);
    expect_segments(reused, {{3, 0.0, 10.0, 21.0}}, "a 10 s clip");
    const std::vector<bm::Match> none;
    EXPECT_TRUE(bm::find_segments(index, phases, {}, seconds, &none).empty());
}
