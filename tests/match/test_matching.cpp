// SPDX-License-Identifier: Apache-2.0
// Matching through the real module: compare a recording with shifted,
// re-gained and resampled copies and with other music, the too-short and
// silent answers, and an index round trip in an SQLite file.
#include <brivelstone/host/module.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "brivelstone/match/compare.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/sqlite_store.h"
#include "melody_fixture.h"

namespace bm = brivelstone::match;
using brivelstone::test::melody_signal;
using brivelstone::test::Signal;
using brivelstone::test::TempDir;
using brivelstone::test::to_pcm16;

namespace {

const brivelstone::Module& module() {
    // A function-local static loads the module on the first call only, so every test here shares
    // one copy and the reference stays valid until the process ends.
    static const brivelstone::Module loaded = brivelstone::Module::load(BRIVELSTONE_MODULE_FILE);
    return loaded;
}

// Returns the several phases of a query, or with query false the one feature set a stored track
// gets, wrapped in a vector so that both forms share a return type. Callers that want the stored
// form take front().
std::vector<bm::Features> phases_of(const Signal& signal, bool query = true) {
    const std::vector<int16_t> pcm = to_pcm16(signal);
    const bm::Fingerprinter fingerprinter(module());
    // Pcm16 is built on a pointer into pcm, so pcm has to stay alive until the features are
    // computed. Its length is given in frames, not in samples across the channels.
    const bm::Pcm16 input{pcm.data(), signal.frames(), signal.channels, signal.rate};
    if (query)
        return fingerprinter.query_phases(input);
    return {fingerprinter.features(input)};
}

// Runs the query path and hands back the kind of error it raised. needed is written only when an
// error was caught, and may be null when the caller has no use for it.
bm::MatchError::Kind failure_of(const Signal& signal, double* needed = nullptr) {
    try {
        phases_of(signal);
    } catch (const bm::MatchError& error) {
        if (needed != nullptr)
            *needed = error.needed_seconds();
        return error.kind();
    }
    // Reached only when nothing was thrown. The failure is recorded here, and the kind returned is
    // one that no caller expects, so the caller's own check fails as well.
    ADD_FAILURE() << "no error";
    return bm::MatchError::Kind::BadRawBlock;
}

}  // namespace

TEST(Compare, CopiesMatchAtTheirOffsetAndOtherMusicDoesNot) {
    // The reference takes the single-phase form that tracks are indexed in, while each query below
    // comes with all its phases.
    const bm::Features reference = phases_of(melody_signal(40, 22050, 1), false).front();
    struct Case {
        const char* what;
        Signal query;
        bool same;
        double offset;
    };
    // Each excerpt lies wholly inside the 40 s reference: the second runs from 12.6 s to 32.6 s.
    // Its gain of 0.5 is 20 * log10(0.5), about -6 dB. The offset of an unrelated case is a filler
    // that is not checked.
    const Case cases[] = {
        {"excerpt 7.3 s in", melody_signal(16, 22050, 1, 7.3), true, 7.3},
        {"-6 dB at 44.1 kHz, 12.6 s in", melody_signal(20, 44100, 1, 12.6, 0.5), true, 12.6},
        {"whole, at 16 kHz", melody_signal(40, 16000, 1), true, 0.0},
        {"other music", melody_signal(20, 22050, 2, 5.0), false, 0.0},
        {"other music, whole", melody_signal(40, 22050, 3), false, 0.0},
    };
    for (const Case& c : cases) {
        const bm::Comparison result = bm::compare(reference, phases_of(c.query));
        EXPECT_EQ(result.same, c.same) << c.what << ": ratio " << result.ratio;
        if (c.same) {
            // Eighth-step phases: the offset is found to about 0.07 s.
            EXPECT_NEAR(result.offset_seconds, c.offset, 0.1) << c.what;
            // Matches must score above 0.8 and other music below 0.5, so the test also demands a
            // gap between the two groups, not just the right side of one threshold.
            EXPECT_GT(result.confidence, 0.8) << c.what;
            EXPECT_LT(result.distance, 0.1) << c.what;
        } else {
            EXPECT_LT(result.confidence, 0.5) << c.what;
        }
    }
}

// A steady tone has no movement to correlate: two copies of one at other
// gains came out "the same" at an arbitrary offset, with a distance below 0.
TEST(Compare, SteadyTonesAreNotCalledTheSame) {
    // Makes a mono 440 Hz sine at 22050 Hz. The sample count is seconds times the rate, so 60 s
    // gives 1323000 samples.
    auto tone = [](double seconds, double gain) {
        Signal signal{1, 22050, std::vector<double>(static_cast<size_t>(seconds * 22050))};
        for (size_t i = 0; i < signal.samples.size(); ++i)
            signal.samples[i] = gain * std::sin(2 * 3.14159265358979323846 * 440.0 * i / 22050);
        return signal;
    };
    // The 30 s tone can slide along the 60 s one and looks alike at every position, so no offset
    // stands out as the right one.
    const bm::Features reference = phases_of(tone(60, 0.5), false).front();
    const bm::Comparison result = bm::compare(reference, phases_of(tone(30, 0.3)));
    EXPECT_FALSE(result.same) << "ratio " << result.ratio << ", distance " << result.distance;
    EXPECT_GE(result.distance, 0.0);
    EXPECT_LE(result.distance, 2.0);
}

TEST(Compare, ShortAndSilentInputsSaySo) {
    double needed = 0;
    EXPECT_EQ(failure_of(melody_signal(2, 22050, 1), &needed), bm::MatchError::Kind::TooShort);
    EXPECT_NEAR(needed, bm::kMinSeconds, 1e-9);
    EXPECT_NEAR(bm::kMinSeconds, (7 * 2816 + 8192) / 11025.0, 1e-9);
    Signal silence{1, 22050, std::vector<double>(22050 * 20, 0.0)};
    EXPECT_EQ(failure_of(silence), bm::MatchError::Kind::Silent);
}

// Recordings just long enough to match (2.5 s gives kMinFrames frames)
// share those frames at one or two offsets only: a file compared with itself
// came out "different" at distance 0, and an indexed short track was not
// found by the very same file.
TEST(Compare, RecordingsJustLongEnoughMatchThemselvesAndNotOthers) {
    TempDir dir;
    auto store = bm::open_sqlite_store(dir.file("index.db"), bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    const double lengths[] = {2.6, 2.8, 3.0, 3.2, 3.5, 4.5};
    std::vector<bm::NewTrack> batch;
    for (uint32_t i = 0; i < std::size(lengths); ++i) {
        bm::TrackRecord record;
        record.path = "/music/" + std::to_string(i) + ".wav";
        record.content_hash = record.path;
        record.duration_seconds = lengths[i];
        batch.push_back(bm::prepare_track(
            record, phases_of(melody_signal(lengths[i], 22050, 20 + i), false).front()));
    }
    const std::vector<bm::AddOutcome> added = index.add(batch);
    for (uint32_t i = 0; i < std::size(lengths); ++i) {
        SCOPED_TRACE(lengths[i]);
        const Signal signal = melody_signal(lengths[i], 22050, 20 + i);
        const bm::Features reference = phases_of(signal, false).front();
        const bm::Comparison itself = bm::compare(reference, phases_of(signal));
        EXPECT_TRUE(itself.same) << "ratio " << itself.ratio;
        EXPECT_GT(itself.confidence, 0.8);
        EXPECT_NEAR(itself.offset_seconds, 0.0, 1e-9);
        const Signal other = melody_signal(lengths[i], 22050, 40 + i);
        const bm::Comparison different = bm::compare(reference, phases_of(other));
        EXPECT_FALSE(different.same) << "ratio " << different.ratio;
        const std::vector<bm::Match> found = index.identify(phases_of(signal), 3);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].track.id, added[i].id);
        EXPECT_TRUE(index.identify(phases_of(other), 3).empty());
    }
}

TEST(Index, RoundTripInAnSqliteFile) {
    TempDir dir;
    const std::string path = dir.file("index.db");
    auto store = bm::open_sqlite_store(path, bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    std::vector<bm::NewTrack> batch;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        bm::TrackRecord record;
        record.path = "/music/" + std::to_string(seed) + ".wav";
        record.content_hash = "hash" + std::to_string(seed);
        record.duration_seconds = 30;
        record.metadata = {{"title", "Song " + std::to_string(seed)}};
        batch.push_back(
            bm::prepare_track(record, phases_of(melody_signal(30, 22050, seed), false).front()));
    }
    const std::vector<bm::AddOutcome> added = index.add(batch);
    // An assertion rather than an expectation, because the code below indexes added and would read
    // past its end if outcomes were missing.
    ASSERT_EQ(added.size(), 4u);
    for (const bm::AddOutcome& outcome : added)
        EXPECT_EQ(outcome.result, bm::AddResult::Added);

    // Song 3 from 11.1 s to 23.1 s, at another rate and gain than the stored copy. Outcomes come
    // in batch order, so seed 3 is added[2].
    const std::vector<bm::Features> query = phases_of(melody_signal(12, 44100, 3, 11.1, 0.7));
    std::vector<bm::Match> matches = index.identify(query, 5);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.id, added[2].id);
    EXPECT_EQ(matches[0].track.metadata, (bm::Metadata{{"title", "Song 3"}}));
    EXPECT_NEAR(matches[0].offset_seconds, 11.1, 0.1);
    EXPECT_TRUE(index.identify(phases_of(melody_signal(12, 22050, 9, 3.0)), 5).empty());

    // The same content again is left alone; new content replaces, same id.
    EXPECT_EQ(index.add({batch[2]})[0].result, bm::AddResult::Unchanged);
    // This is song 1's sound and metadata under song 3's path with a new hash. The path decides
    // which entry is replaced, so the id of song 3 survives while its features do not.
    bm::NewTrack changed = batch[0];
    changed.record.path = batch[2].record.path;
    changed.record.content_hash = "hash-new";
    const bm::AddOutcome replaced = index.add({changed})[0];
    EXPECT_EQ(replaced.result, bm::AddResult::Replaced);
    EXPECT_EQ(replaced.id, added[2].id);
    // The query that matched before must now find nothing, which shows that the old features went
    // with the replacement. The list still holds four tracks, since nothing was added.
    EXPECT_TRUE(index.identify(query, 5).empty());
    EXPECT_EQ(index.list().size(), 4u);

    // Removed: gone from lookups too; the others stay.
    EXPECT_TRUE(index.remove(added[1].id));
    // The second removal reports false because the id is already gone. Seeds 2 and 4 are used from
    // here on because song 3 is no longer stored and song 1 is now held by two tracks.
    EXPECT_FALSE(index.remove(added[1].id));
    EXPECT_TRUE(index.identify(phases_of(melody_signal(12, 22050, 2, 4.0)), 5).empty());
    ASSERT_EQ(index.identify(phases_of(melody_signal(12, 22050, 4, 4.0)), 5).size(), 1u);
    const bm::StoreStats stats = index.stats();
    EXPECT_EQ(stats.tracks, 3u);
    EXPECT_EQ(stats.schema_version, bm::kSqliteSchemaVersion);
}

// Clips of 5 s and 3 s, as people record them: each is found in its track at
// its offset, however it is cut, re-gained or resampled; a clip of music
// that is not indexed is found nowhere.
TEST(Index, ShortClipsAreFoundWhereTheyLie) {
    TempDir dir;
    auto store = bm::open_sqlite_store(dir.file("index.db"), bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    std::vector<bm::NewTrack> batch;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        bm::TrackRecord record;
        record.path = "/music/" + std::to_string(seed) + ".wav";
        record.content_hash = record.path;
        record.duration_seconds = 40;
        batch.push_back(
            bm::prepare_track(record, phases_of(melody_signal(40, 22050, seed), false).front()));
    }
    const std::vector<bm::AddOutcome> added = index.add(batch);
    struct Case {
        double seconds;
        uint32_t rate;
        uint32_t seed;  // of the track; 0: music that is not indexed
        double start;
        double gain;
    };
    const Case cases[] = {
        {5, 22050, 1, 0, 1.0},    {5, 44100, 2, 17.37, 0.4}, {5, 8000, 3, 33.1, 1.0},
        {5, 16000, 6, 8.05, 0.8}, {3, 22050, 4, 12.6, 1.0},  {3, 44100, 5, 25.21, 0.6},
        {5, 22050, 0, 9.0, 1.0},  {3, 22050, 0, 20.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s of track " + std::to_string(c.seed) +
                     " from " + std::to_string(c.start) + " s at " + std::to_string(c.rate) +
                     " Hz");
        const uint32_t seed = c.seed != 0 ? c.seed : 11;
        const std::vector<bm::Match> matches =
            index.identify(phases_of(melody_signal(c.seconds, c.rate, seed, c.start, c.gain)), 3);
        if (c.seed == 0) {
            EXPECT_TRUE(matches.empty()) << matches.front().track.path;
            continue;
        }
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].track.id, added[c.seed - 1].id);
        EXPECT_NEAR(matches[0].offset_seconds, c.start, 0.1);
        EXPECT_GE(matches[0].confidence, 0.5);
    }
}

// A long query is verified near its voted offset only: it must land on the
// offset and distance a scan of every offset finds, and other music stays out.
TEST(Index, LongQueryFindsTheOffsetOfAFullScan) {
    TempDir dir;
    auto store = bm::open_sqlite_store(dir.file("index.db"), bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    std::vector<bm::NewTrack> batch;
    std::vector<bm::Features> stored;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        bm::TrackRecord record;
        record.path = "/music/" + std::to_string(seed) + ".wav";
        record.content_hash = "hash" + std::to_string(seed);
        batch.push_back(
            bm::prepare_track(record, phases_of(melody_signal(100, 22050, seed), false).front()));
        // Widened back from the prepared track, so the full scan below sees the same quantised
        // values as the index. The unquantised originals could differ enough to break the
        // near-exact comparisons.
        stored.push_back(bm::widen(batch.back().features));
    }
    const std::vector<bm::AddOutcome> added = index.add(batch);
    // The excerpt runs from 27.3 s to 87.3 s, inside the 100 s track.
    const std::vector<bm::Features> query = phases_of(melody_signal(60, 44100, 2, 27.3, 0.7));
    // Guards the premise of the test: with too few frames the query would not count as a long one.
    ASSERT_GE(query.front().frame_count, 40u);
    const std::vector<bm::Match> matches = index.identify(query, 5);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.id, added[1].id);
    const bm::Comparison full = bm::compare(stored[1], query);
    EXPECT_DOUBLE_EQ(matches[0].offset_seconds, full.offset_seconds);
    EXPECT_DOUBLE_EQ(matches[0].distance, full.distance);
    EXPECT_NEAR(matches[0].offset_seconds, 27.3, 0.1);
    EXPECT_TRUE(index.identify(phases_of(melody_signal(60, 22050, 9, 5.0)), 5).empty());
}

TEST(Index, DuplicatesAreGrouped) {
    auto store = bm::open_sqlite_store(":memory:", bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    // Signal 2 is song 1 from 3 s to 28 s, at half gain and twice the rate. The other two have no
    // partner and must not show up as groups of one.
    const Signal signals[] = {melody_signal(30, 22050, 1), melody_signal(30, 22050, 2),
                              melody_signal(25, 44100, 1, 3.0, 0.5), melody_signal(30, 16000, 3)};
    std::vector<bm::NewTrack> batch;
    for (size_t i = 0; i < std::size(signals); ++i) {
        bm::TrackRecord record;
        record.path = "track" + std::to_string(i);
        // Each track gets its own hash, so the pair can only be found by its sound.
        record.content_hash = record.path;
        batch.push_back(bm::prepare_track(record, phases_of(signals[i], false).front()));
    }
    const std::vector<bm::AddOutcome> added = index.add(batch);
    const auto groups = index.duplicates();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<bm::TrackId>{added[0].id, added[2].id}));
}

// The words the program's and the Python package's answers name a result by.
TEST(Index, AddResultsHaveOneWordEach) {
    const struct {
        bm::AddResult result;
        const char* name;
    } cases[] = {{bm::AddResult::Added, "added"},
                 {bm::AddResult::Replaced, "replaced"},
                 {bm::AddResult::Unchanged, "unchanged"},
                 {bm::AddResult::Moved, "moved"}};
    for (const auto& c : cases)
        EXPECT_STREQ(bm::add_result_name(c.result), c.name) << c.name;
}
