// SPDX-License-Identifier: Apache-2.0
// Groups of duplicates in an index: every track looked for among the others,
// the tracks that match joined into groups, and each member placed against
// the group's first by the most certain chain of matches.
#include <algorithm>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "brivelstone/match/index.h"
#include "stored_row.h"

namespace brivelstone::match {
namespace {

// One match between two tracks: the start of `query` lies `offset_seconds`
// into `found`.
struct Edge {
    TrackId query = 0;
    TrackId found = 0;
    double offset_seconds = 0;
    double confidence = 0;
};

// The groups tracks join as they match (union by the lower id).
class Joined {
public:
    explicit Joined(const std::vector<TrackRecord>& tracks) {
        for (const TrackRecord& track : tracks)
            parent_[track.id] = track.id;
    }
    TrackId root(TrackId id) {
        while (parent_[id] != id)
            id = parent_[id] = parent_[parent_[id]];
        return id;
    }
    void join(TrackId a, TrackId b) {
        const TrackId x = root(a), y = root(b);
        parent_[std::max(x, y)] = std::min(x, y);
    }

private:
    std::unordered_map<TrackId, TrackId> parent_;
};

// Places the members of a group (by id) against the first: outwards from
// it, always along the most certain match left that reaches a member not
// yet placed, so each is placed by its most certain chain.
DuplicateGroup placed_group(const std::vector<TrackId>& members, const std::vector<Edge>& edges,
                            const std::unordered_map<TrackId, std::string>& hashes) {
    std::unordered_map<TrackId, std::vector<const Edge*>> touching;
    for (const Edge& edge : edges) {
        touching[edge.query].push_back(&edge);
        touching[edge.found].push_back(&edge);
    }
    std::unordered_map<TrackId, double> offset{{members.front(), 0.0}};
    auto less_certain = [](const Edge* a, const Edge* b) {
        if (a->confidence != b->confidence)
            return a->confidence < b->confidence;
        return std::make_pair(a->query, a->found) > std::make_pair(b->query, b->found);
    };
    std::priority_queue<const Edge*, std::vector<const Edge*>, decltype(less_certain)> next(
        less_certain);
    auto place = [&](TrackId id) {
        for (const Edge* edge : touching[id])
            next.push(edge);
    };
    place(members.front());
    while (!next.empty()) {
        const Edge* edge = next.top();
        next.pop();
        const bool query_placed = offset.count(edge->query) != 0;
        const bool found_placed = offset.count(edge->found) != 0;
        if (query_placed == found_placed)
            continue;
        const TrackId placed = query_placed ? edge->found : edge->query;
        offset[placed] = query_placed ? offset[edge->query] - edge->offset_seconds
                                      : offset[edge->found] + edge->offset_seconds;
        place(placed);
    }
    std::unordered_map<std::string, size_t> copies;
    for (const TrackId id : members) {
        if (!hashes.at(id).empty())
            ++copies[hashes.at(id)];
    }
    DuplicateGroup group;
    for (const TrackId id : members) {
        DuplicateMember member;
        member.id = id;
        member.offset_seconds = offset[id];
        for (const Edge* edge : touching[id])
            member.confidence = std::max(member.confidence, edge->confidence);
        const std::string& hash = hashes.at(id);
        member.exact_copy = !hash.empty() && copies[hash] > 1;
        group.push_back(member);
    }
    return group;
}

}  // namespace

std::vector<DuplicateGroup> Index::duplicate_groups(
    const std::function<void(size_t done, size_t total)>& progress) {
    const std::vector<TrackRecord> tracks = store_->list();
    Joined joined(tracks);
    std::vector<Edge> edges;
    const uint32_t band_count = store_->stats().band_count;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackRecord& track = tracks[i];
        const std::optional<StoredFeatures> stored = store_->features(track.id);
        if (stored && !stored_features_usable(*stored, band_count))
            skip(track.id);
        else if (stored) {  // else removed meanwhile
            for (const Match& match : identify({widen(*stored)}, settings_.candidates, track.id)) {
                joined.join(track.id, match.track.id);
                edges.push_back({track.id, match.track.id, match.offset_seconds, match.confidence});
            }
        }
        if (progress)
            progress(i + 1, tracks.size());
    }
    std::unordered_map<TrackId, std::vector<TrackId>> members;
    std::unordered_map<TrackId, std::string> hashes;
    for (const TrackRecord& track : tracks) {
        members[joined.root(track.id)].push_back(track.id);
        hashes[track.id] = track.content_hash;
    }
    std::unordered_map<TrackId, std::vector<Edge>> group_edges;
    for (const Edge& edge : edges)
        group_edges[joined.root(edge.query)].push_back(edge);
    std::vector<std::vector<TrackId>> ids;
    for (auto& [first, group] : members) {
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            ids.push_back(std::move(group));
        }
    }
    std::sort(ids.begin(), ids.end());
    std::vector<DuplicateGroup> groups;
    for (const std::vector<TrackId>& group : ids)
        groups.push_back(placed_group(group, group_edges[group.front()], hashes));
    return groups;
}

std::vector<std::vector<TrackId>> Index::duplicates() {
    std::vector<std::vector<TrackId>> groups;
    for (const DuplicateGroup& group : duplicate_groups()) {
        std::vector<TrackId> ids;
        for (const DuplicateMember& member : group)
            ids.push_back(member.id);
        groups.push_back(std::move(ids));
    }
    return groups;
}

}  // namespace brivelstone::match
