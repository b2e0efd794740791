// SPDX-License-Identifier: Apache-2.0
// The candidate search of identify, on features made without audio: which
// track gets verified when only the best-voted one is.
#include <gtest/gtest.h>

#include "brivelstone/match/index.h"
#include "brivelstone/match/sqlite_store.h"
#include "support/random_features.h"

namespace bm = brivelstone::match;

namespace {

bm::NewTrack track_of(const std::string& path, const bm::Features& features) {
    bm::TrackRecord record;
    record.path = path;
    record.content_hash = path;
    return bm::prepare_track(record, features);
}

// The first `frames` frames of `features`, from `first` on, as the store keeps them.
bm::Features cut(const bm::Features& features, uint32_t first, uint32_t frames) {
    bm::Features part;
    part.band_count = features.band_count;
    part.frame_count = frames;
    const auto begin =
        features.values.begin() + static_cast<ptrdiff_t>(size_t{first} * features.band_count);
    part.values.assign(begin, begin + static_cast<ptrdiff_t>(size_t{frames} * features.band_count));
    return bm::widen(bm::quantise(part));
}

// One frame held for `frames` frames: a steady passage.
bm::Features steady(const bm::Features& frame, uint32_t frames) {
    bm::Features held = frame;
    held.frame_count = frames;
    held.values.clear();
    for (uint32_t f = 0; f < frames; ++f)
        held.values.insert(held.values.end(), frame.values.begin(), frame.values.end());
    return held;
}

}  // namespace

// A query whose phase 0 holds a track's changing frames while its other
// phases hold a steady passage that other tracks share, frame after frame.
// The steady keys come from every phase and are common in the index; the
// true track's keys come from one phase and are rare. Counted per phase and
// unweighted, the steady tracks outvote the true one and it is never
// verified.
TEST(Voting, CommonSteadyKeysDoNotOutvoteTheTrackThatHoldsTheQuery) {
    auto store = bm::open_sqlite_store(":memory:", bm::OpenMode::CreateIfMissing);
    bm::IndexSettings settings;
    settings.candidates = 1;
    settings.screened = 1;
    bm::Index index(*store, settings);
    const bm::Features song = random_features(7, 40);
    const bm::Features held = cut(random_features(8, 1), 0, 1);
    std::vector<bm::NewTrack> batch{track_of("song", song)};
    for (int i = 0; i < 3; ++i)
        batch.push_back(track_of("steady" + std::to_string(i), steady(held, 40)));
    const std::vector<bm::AddOutcome> added = index.add(batch);

    std::vector<bm::Features> phases{cut(song, 10, 8)};
    for (int phase = 1; phase < 8; ++phase)
        phases.push_back(steady(held, 8));
    const std::vector<bm::Match> matches = index.identify(phases, 5);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.id, added[0].id);
    EXPECT_NEAR(matches[0].offset_seconds, 10 * bm::kHopSeconds, 1e-9);
}

namespace {

// Frames with the keys of `frames` but another sound: each frame rises and
// falls between neighbouring bands where the original does (the key bits),
// by steps of random size.
bm::Features key_twin(const bm::Features& frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    const bm::Features stored = bm::widen(bm::quantise(frames));
    bm::Features twin = stored;
    for (uint32_t f = 0; f < twin.frame_count; ++f) {
        const float* original = stored.frame(f);
        float* row = twin.values.data() + size_t{f} * twin.band_count;
        row[0] = normal(random);
        float norm = row[0] * row[0];
        for (uint32_t b = 1; b < twin.band_count; ++b) {
            const float step = 0.5f + std::fabs(normal(random));
            row[b] = row[b - 1] + (original[b] > original[b - 1] ? step : -step);
            norm += row[b] * row[b];
        }
        for (uint32_t b = 0; b < twin.band_count; ++b)
            row[b] /= std::sqrt(norm);
    }
    return twin;
}

// `features` with frames first..first + part.frame_count replaced by `part`.
bm::Features with_part(bm::Features features, uint32_t first, const bm::Features& part) {
    std::copy(
        part.values.begin(), part.values.end(),
        features.values.begin() + static_cast<ptrdiff_t>(size_t{first} * features.band_count));
    return features;
}

}  // namespace

// Tracks that hold a short query's keys at the same frames, with another
// sound, get as many votes as the query's own track, and rank above it on
// their lower ids: the votes alone verify one of them and find nothing.
// Screening the candidates by their distance at the voted offset verifies
// the track that sounds like the query, wherever the query lies in it.
TEST(Voting, TracksThatShareAShortQuerysKeysButNotItsSoundDoNotHideItsTrack) {
    const bm::Features song = random_features(7, 40);
    for (const uint32_t first : {0u, 10u, 32u}) {
        SCOPED_TRACE(first);
        auto store = bm::open_sqlite_store(":memory:", bm::OpenMode::CreateIfMissing);
        bm::IndexSettings settings;
        settings.candidates = 1;
        bm::Index index(*store, settings);
        const bm::Features query = cut(song, first, 8);
        std::vector<bm::NewTrack> batch;
        for (uint32_t i = 0; i < 12; ++i) {
            batch.push_back(
                track_of("twin" + std::to_string(i),
                         with_part(random_features(100 + i, 40), first, key_twin(query, 200 + i))));
        }
        batch.push_back(track_of("song", song));
        const std::vector<bm::AddOutcome> added = index.add(batch);
        const std::vector<bm::Match> matches = index.identify({query}, 5);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].track.id, added.back().id);
        EXPECT_NEAR(matches[0].offset_seconds, first * bm::kHopSeconds, 1e-9);
    }
}

// Copies sped up or slowed down by 3 and 5 %: over a query of 60 frames
// (about 16 s) they drift off any one offset by two to three frames, and
// frames that change from step to step then no longer line up. Verified at
// those rates too, each is found at its start in its track; unrelated
// frames still are not.
TEST(Voting, CopiesPlayedFasterOrSlowerAreVerifiedAtTheirRate) {
    auto store = bm::open_sqlite_store(":memory:", bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    std::vector<bm::NewTrack> batch;
    for (uint32_t seed = 1; seed <= 12; ++seed)
        batch.push_back(track_of("/t" + std::to_string(seed), random_features(seed, 300)));
    const std::vector<bm::AddOutcome> added = index.add(batch);
    for (const double rate : {1.05, 0.95, 1.03, 0.97}) {
        SCOPED_TRACE(rate);
        const uint32_t seed = 3 + static_cast<uint32_t>(rate * 100) % 9;
        // The copy's frames read the original at rate x their own steps.
        const bm::Features copy =
            bm::time_scaled(cut(random_features(seed, 300), 100, 63), 1 / rate);
        const std::vector<bm::Match> matches = index.identify({copy}, 3);
        ASSERT_FALSE(matches.empty());
        EXPECT_EQ(matches[0].track.id, added[seed - 1].id);
        EXPECT_NEAR(matches[0].offset_seconds, 100 * bm::kHopSeconds, 1.5 * bm::kHopSeconds);
    }
    const bm::Features stranger = bm::time_scaled(random_features(99, 63), 1 / 1.05);
    EXPECT_TRUE(index.identify({stranger}, 3).empty());
}
