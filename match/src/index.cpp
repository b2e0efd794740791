// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/index.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "alignment.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"
#include "candidates.h"
#include "stored_row.h"

namespace brivelstone::match {

StoredFeatures quantise(const Features& features) {
    StoredFeatures stored;
    stored.band_count = features.band_count;
    stored.frame_count = features.frame_count;
    stored.start_seconds = features.start_seconds;
    stored.values.resize(features.values.size());
    for (size_t i = 0; i < features.values.size(); ++i) {
        const float scaled = std::round(features.values[i] * kFeatureScale);
        stored.values[i] = static_cast<int8_t>(std::clamp(scaled, -kFeatureScale, kFeatureScale));
    }
    return stored;
}

Features widen(const StoredFeatures& stored) {
    Features features;
    features.band_count = stored.band_count;
    features.frame_count = stored.frame_count;
    features.start_seconds = stored.start_seconds;
    features.values.resize(stored.values.size());
    for (size_t i = 0; i < stored.values.size(); ++i)
        features.values[i] = stored.values[i] / kFeatureScale;
    return features;
}

NewTrack prepare_track(TrackRecord record, const Features& features) {
    if (features.frame_count < kMinFrames) {
        throw MatchError(MatchError::Kind::TooShort,
                         "too short: matching needs " + std::to_string(kMinFrames) + " frames",
                         kMinSeconds);
    }
    if (features_are_silent(features))
        throw MatchError(MatchError::Kind::Silent, "silent: the input holds no signal");
    NewTrack track;
    track.record = std::move(record);
    track.features = quantise(features);
    track.keys = stored_keys(track.features);
    return track;
}

std::vector<uint32_t> stored_keys(const StoredFeatures& stored) {
    return frame_keys(widen(stored));
}

namespace {

// Across tracks: a match's distance must be at most this share of the nearest
// other track's; on the fit part of the evaluation corpus true matches stayed
// below 0.4 but a handful of noisy 10-15 s excerpts, wrong tracks above 0.49.
constexpr double kTrackRatioThreshold = 0.4;
// A track whose own ratio is below this share of its threshold is clearly the
// same music as the query (a copy), not a rival.
constexpr double kClearlySameShare = 0.5;

// Rates (seconds of the track per second of the query) a query is also
// verified at: copies sped up or slowed down, or time-stretched, by up to
// 5 %. Its keys still find the track (a key spans 0.5 s, where 5 % drifts
// 0.03 s), but from 5 s on the drift over the query costs the one offset of
// verification its match.
constexpr double kVerifiedRates[] = {0.95, 0.97, 1.03, 1.05};
// Frames from which a query is verified at those rates too (about 6.5 s):
// over fewer the drift stays under half a frame step.
constexpr uint32_t kRateFrames = 23;

// A query of at least this many frames has votes enough to place it: its
// verification looks near the voted offset only (compare_near).
constexpr uint32_t kNearQueryFrames = 160;

// The second test a match must pass, across tracks: its distance must lie
// well below that of the nearest other verified track that is not itself
// clearly the same music. Within one track, a short excerpt of unrelated
// music often finds an offset far below that track's median (the first
// test); it rarely finds one far below every other track's best, while the
// true track does. Tracks whose own ratio is far inside the first test
// (copies of the same recording in the library) are not held against each
// other, so duplicates are all found.
template <typename Verified>
bool beats_other_tracks(const Verified& candidate, const std::vector<Verified>& verified) {
    std::optional<double> nearest_other;
    for (const Verified& other : verified) {
        if (other.track == candidate.track)
            continue;
        const Comparison& c = other.comparison;
        if (c.ratio <= kClearlySameShare * ratio_threshold(c.overlap_frames))
            continue;
        nearest_other = std::min(nearest_other.value_or(c.distance), c.distance);
    }
    return !nearest_other || candidate.comparison.distance <= kTrackRatioThreshold * *nearest_other;
}

}  // namespace

struct Index::SkippedTracks {
    std::mutex mutex;
    std::unordered_set<TrackId> ids;
};

Index::Index(Store& store, IndexSettings settings)
    : store_(&store), settings_(settings), skipped_(std::make_shared<SkippedTracks>()) {}

void Index::skip(TrackId id) {
    const std::lock_guard<std::mutex> lock(skipped_->mutex);
    skipped_->ids.insert(id);
}

size_t Index::skipped_tracks() const {
    const std::lock_guard<std::mutex> lock(skipped_->mutex);
    return skipped_->ids.size();
}

std::vector<Match> Index::identify(const std::vector<Features>& query_phases, uint32_t top_k,
                                   std::optional<TrackId> exclude) {
    if (query_phases.empty() || query_phases.front().frame_count < kMinFrames) {
        throw MatchError(MatchError::Kind::TooShort,
                         "too short: matching needs " + std::to_string(kMinFrames) + " frames",
                         kMinSeconds);
    }
    struct Verified {
        TrackId track;
        Comparison comparison;
    };
    // A long query's phase 0 alone gives its track votes enough; the other
    // phases would only multiply the lookups.
    const bool near = query_phases.front().frame_count >= kNearQueryFrames;
    std::vector<Features> phase_zero;
    if (near)
        phase_zero.push_back(query_phases.front());
    // A short query's few keys give its track few votes, often no more than
    // chance hits on other tracks: it screens many tracks and verifies the
    // best of them.
    const size_t verified_count = settings_.candidates;
    const size_t screened_count =
        near ? verified_count : std::max<size_t>(verified_count, settings_.screened);
    IndexSettings voting = settings_;
    if (query_phases.front().frame_count < settings_.short_query_frames)
        voting.probe_budget = std::max(voting.probe_budget, settings_.short_probe_budget);
    std::vector<Candidate> candidates =
        vote(*store_, near ? phase_zero : query_phases, voting, exclude, screened_count);
    std::vector<TrackId> tracks;
    for (const Candidate& candidate : candidates)
        tracks.push_back(candidate.track);
    std::vector<std::optional<StoredFeatures>> stored = store_->features_of(tracks);
    // Tracks removed since the lookup are gone; those that cannot meet the
    // query are left out and counted, never a failure of the query.
    size_t kept = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!stored[i])
            continue;
        if (!stored_features_usable(*stored[i], query_phases.front().band_count)) {
            skip(candidates[i].track);
            continue;
        }
        if (kept != i) {
            candidates[kept] = candidates[i];
            stored[kept] = std::move(stored[i]);
        }
        ++kept;
    }
    candidates.resize(kept);
    stored.resize(kept);
    if (candidates.size() > verified_count)
        keep_best_screened(candidates, stored, query_phases, verified_count);
    std::vector<Features> verified_phases = query_phases;
    if (query_phases.front().frame_count >= kRateFrames) {
        for (const double rate : kVerifiedRates)
            verified_phases.push_back(time_scaled(query_phases.front(), rate));
    }
    std::vector<Verified> verified;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!stored[i])
            continue;  // left out by the screen
        const Features reference = widen(*stored[i]);
        verified.push_back({candidates[i].track,
                            near ? compare_near(reference, verified_phases, candidates[i].offset)
                                 : compare(reference, verified_phases)});
    }
    std::vector<Match> matches;
    for (const Verified& candidate : verified) {
        if (!candidate.comparison.same || !beats_other_tracks(candidate, verified))
            continue;
        std::optional<TrackRecord> record = store_->find(candidate.track);
        if (!record)
            continue;
        const Comparison& comparison = candidate.comparison;
        matches.push_back({std::move(*record), comparison.offset_seconds, comparison.distance,
                           comparison.overlap_seconds, comparison.ratio, comparison.confidence});
    }
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.track.id < b.track.id;
    });
    if (matches.size() > top_k)
        matches.resize(top_k);
    return matches;
}

}  // namespace brivelstone::match
