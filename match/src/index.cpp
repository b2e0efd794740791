// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/index.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "alignment.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"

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

struct Candidate {
    TrackId track = 0;
    uint32_t votes = 0;
};

// Votes per (track, offset); the best offset's votes rank the track.
std::vector<Candidate> vote(Store& store, const std::vector<Features>& phases,
                            const IndexSettings& settings, std::optional<TrackId> exclude) {
    std::unordered_map<uint32_t, std::vector<uint32_t>> frames_of_key;
    for (const Features& phase : phases) {
        for (const KeyProbe& probe : query_probes(phase, settings.flips))
            frames_of_key[probe.key].push_back(probe.frame);
    }
    std::vector<uint32_t> keys;
    keys.reserve(frames_of_key.size());
    for (const auto& [key, frames] : frames_of_key)
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());  // neighbouring pages of the key order
    std::unordered_map<uint64_t, uint32_t> votes;
    for (const Posting& posting : store.lookup(keys, settings.max_per_key)) {
        if (exclude && posting.track == *exclude)
            continue;
        for (const uint32_t frame : frames_of_key[posting.key]) {
            const int64_t offset = int64_t{posting.frame} - frame;
            const uint64_t slot = static_cast<uint64_t>(posting.track) << 24 ^
                                  static_cast<uint64_t>(offset & 0xffffff);
            ++votes[slot];
        }
    }
    std::unordered_map<TrackId, uint32_t> best;
    for (const auto& [slot, count] : votes) {
        uint32_t& top = best[static_cast<TrackId>(slot >> 24)];
        top = std::max(top, count);
    }
    std::vector<Candidate> candidates;
    candidates.reserve(best.size());
    for (const auto& [track, count] : best)
        candidates.push_back({track, count});
    const size_t keep = std::min<size_t>(settings.candidates, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(keep),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          return a.votes != b.votes ? a.votes > b.votes : a.track < b.track;
                      });
    candidates.resize(keep);
    return candidates;
}

}  // namespace

std::vector<Match> Index::identify(const std::vector<Features>& query_phases, uint32_t top_k,
                                   std::optional<TrackId> exclude) {
    if (query_phases.empty() || query_phases.front().frame_count < kMinFrames) {
        throw MatchError(MatchError::Kind::TooShort,
                         "too short: matching needs " + std::to_string(kMinFrames) + " frames",
                         kMinSeconds);
    }
    std::vector<Match> matches;
    for (const Candidate& candidate : vote(*store_, query_phases, settings_, exclude)) {
        const std::optional<StoredFeatures> stored = store_->features(candidate.track);
        if (!stored)
            continue;  // removed since the lookup
        const Features reference = widen(*stored);
        const Comparison comparison = compare(reference, query_phases);
        if (!comparison.same)
            continue;
        std::optional<TrackRecord> record = store_->find(candidate.track);
        if (!record)
            continue;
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

std::vector<std::vector<TrackId>> Index::duplicates() {
    const std::vector<TrackRecord> tracks = store_->list();
    std::unordered_map<TrackId, TrackId> parent;
    for (const TrackRecord& track : tracks)
        parent[track.id] = track.id;
    auto root = [&](TrackId id) {
        while (parent[id] != id)
            id = parent[id] = parent[parent[id]];
        return id;
    };
    for (const TrackRecord& track : tracks) {
        const std::optional<StoredFeatures> stored = store_->features(track.id);
        if (!stored || stored->frame_count < kMinFrames)
            continue;
        for (const Match& match : identify({widen(*stored)}, settings_.candidates, track.id)) {
            const TrackId a = root(track.id), b = root(match.track.id);
            parent[std::max(a, b)] = std::min(a, b);
        }
    }
    std::unordered_map<TrackId, std::vector<TrackId>> groups;
    for (const TrackRecord& track : tracks)
        groups[root(track.id)].push_back(track.id);
    std::vector<std::vector<TrackId>> result;
    for (auto& [first, members] : groups) {
        if (members.size() > 1) {
            std::sort(members.begin(), members.end());
            result.push_back(std::move(members));
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace brivelstone::match
