// SPDX-License-Identifier: Apache-2.0
#include "candidates.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "flat_map.h"
#include "screen.h"

namespace brivelstone::match {

namespace {

// Offsets either side of a voted one that a screen looks at: the phases of
// a query lie a quarter frame apart, so its true offset is within one.
constexpr int32_t kScreenRadius = 1;

// A track's best offsets while its votes are read: most votes first, the
// earlier of equal ones. The best offset not next to the best is among the
// first four (at most two lie next to it), so what is kept does not depend
// on the order the votes come in.
struct TopOffsets {
    static constexpr size_t kKept = 4;
    uint32_t kept = 0;
    uint32_t votes[kKept] = {};
    int32_t offsets[kKept] = {};

    void offer(uint32_t count, int32_t offset) {
        uint32_t at = kept;
        while (at > 0 &&
               (count > votes[at - 1] || (count == votes[at - 1] && offset < offsets[at - 1])))
            --at;
        if (at == kKept)
            return;
        const uint32_t last = std::min<uint32_t>(kept, kKept - 1);
        for (uint32_t i = last; i > at; --i) {
            votes[i] = votes[i - 1];
            offsets[i] = offsets[i - 1];
        }
        votes[at] = count;
        offsets[at] = offset;
        kept = std::min<uint32_t>(kept + 1, kKept);
    }
    Candidate candidate(TrackId track) const {
        Candidate c{track, votes[0], offsets[0], 0, std::nullopt};
        for (uint32_t i = 1; i < kept; ++i) {
            if (offsets[i] > offsets[0] + 1 || offsets[i] < offsets[0] - 1) {
                c.second = offsets[i];
                break;
            }
        }
        return c;
    }
};

// A key that many postings hold says little about where a query comes from:
// steady passages, which much music shares, give the same key frame after
// frame. A posting's vote weighs log2(1 + max_per_key / n) for a key of n
// postings: about 11 for a key of one posting, 1 at the cap. Counted in
// whole units of 1/kVoteUnits, so that the sums do not depend on the order
// in which a store returns the postings.
constexpr double kVoteUnits = 16;

uint32_t vote_weight(size_t postings_of_key, uint32_t max_per_key) {
    const double weight =
        std::log2(1.0 + static_cast<double>(max_per_key) / static_cast<double>(postings_of_key));
    return static_cast<uint32_t>(std::lround(kVoteUnits * std::max(weight, 1.0)));
}

// The query frames a probed key belongs to, each once, how many postings
// the key has and what each of its votes weighs.
struct ProbedKey {
    std::vector<uint32_t> frames;
    size_t postings = 0;
    uint32_t weight = 0;
};

// A (track, offset) of the votes as one key: the track above the low 24
// bits, which hold the offset in two's complement.
uint64_t slot_of(TrackId track, int64_t offset) {
    return static_cast<uint64_t>(track) << 24 ^ static_cast<uint64_t>(offset & 0xffffff);
}

uint64_t track_of(uint64_t slot) {
    return slot >> 24;
}

int32_t offset_of(uint64_t slot) {
    return static_cast<int32_t>(static_cast<uint32_t>(slot << 8)) >> 8;
}

// How many of a key's least reliable bits a query flips, and whether in
// pairs too: as many as its probe budget allows. Probes per key with m bits
// flipped singly and in pairs: 1 + m + m(m - 1) / 2.
struct FlipPlan {
    uint32_t flips = 0;
    bool with_pairs = false;
};

FlipPlan flip_plan(const std::vector<Features>& phases, const IndexSettings& settings) {
    size_t key_count = 0;
    for (const Features& phase : phases)
        key_count += phase.frame_count > kKeyFrameGap ? phase.frame_count - kKeyFrameGap : 0;
    auto probes_with_pairs = [&](uint32_t m) {
        return key_count * (1 + m + size_t{m} * (m - 1) / 2);
    };
    FlipPlan plan{settings.flips, false};
    plan.with_pairs = probes_with_pairs(plan.flips) <= settings.probe_budget;
    while (plan.with_pairs && plan.flips < settings.max_flips &&
           probes_with_pairs(plan.flips + 1) <= settings.probe_budget)
        ++plan.flips;
    return plan;
}

// The keys a query probes, each with the query frames it belongs to (each
// once), and those keys in order: neighbouring pages of the key order.
struct ProbedKeys {
    std::unordered_map<uint32_t, ProbedKey> entries;
    std::vector<uint32_t> keys;
};

ProbedKeys probed_keys(const std::vector<Features>& phases, const FlipPlan& plan) {
    ProbedKeys probed;
    for (const Features& phase : phases) {
        for (const KeyProbe& probe : query_probes(phase, plan.flips, plan.with_pairs))
            probed.entries[probe.key].frames.push_back(probe.frame);
    }
    probed.keys.reserve(probed.entries.size());
    for (auto& [key, entry] : probed.entries) {
        std::sort(entry.frames.begin(), entry.frames.end());
        entry.frames.erase(std::unique(entry.frames.begin(), entry.frames.end()),
                           entry.frames.end());
        probed.keys.push_back(key);
    }
    std::sort(probed.keys.begin(), probed.keys.end());
    return probed;
}

// The probed key of each posting (null for none), with every key's count of
// postings and vote weight set; gives the weight of the heaviest single
// vote. A store gives the postings of one key together: a key is looked up
// once per run of its postings.
std::vector<ProbedKey*> weigh_postings(const std::vector<Posting>& postings, ProbedKeys& probed,
                                       uint32_t max_per_key, uint32_t& heaviest) {
    std::vector<ProbedKey*> entry_of(postings.size(), nullptr);
    for (size_t i = 0; i < postings.size(); ++i) {
        if (i > 0 && postings[i].key == postings[i - 1].key) {
            entry_of[i] = entry_of[i - 1];
        } else if (const auto found = probed.entries.find(postings[i].key);
                   found != probed.entries.end()) {
            entry_of[i] = &found->second;
        }
        if (entry_of[i] != nullptr)
            ++entry_of[i]->postings;
    }
    heaviest = 0;
    for (auto& [key, entry] : probed.entries) {
        entry.weight = entry.postings == 0 ? 0 : vote_weight(entry.postings, max_per_key);
        heaviest = std::max(heaviest, entry.weight);
    }
    return entry_of;
}

// The weighed votes per (track, offset) slot.
FlatMap<uint32_t> count_votes(const std::vector<Posting>& postings,
                              const std::vector<ProbedKey*>& entry_of,
                              std::optional<TrackId> exclude) {
    FlatMap<uint32_t> votes(2 * postings.size());
    for (size_t i = 0; i < postings.size(); ++i) {
        const Posting& posting = postings[i];
        if (entry_of[i] == nullptr || (exclude && posting.track == *exclude))
            continue;
        const ProbedKey& entry = *entry_of[i];
        for (const uint32_t frame : entry.frames) {
            const int64_t offset = int64_t{posting.frame} - frame;
            votes[slot_of(posting.track, offset)] += entry.weight;
        }
    }
    return votes;
}

// The best offsets of each track, of the votes that `kept(slot, count)`.
template <typename Kept>
FlatMap<TopOffsets> best_offsets(const FlatMap<uint32_t>& votes, size_t expected, Kept kept) {
    FlatMap<TopOffsets> best(expected);
    for (const auto& [slot, count] : votes) {
        if (kept(slot, count))
            best[track_of(slot)].offer(count, offset_of(slot));
    }
    return best;
}

// Each track's best offsets. A track whose best offset has fewer than
// `least` votes ranks below every track whose best has that many: once
// `wanted` tracks have an offset with more than the heaviest single vote,
// the many tracks of one chance vote can be left out without changing the
// ranking.
FlatMap<TopOffsets> ranked_tracks(const FlatMap<uint32_t>& votes, uint32_t heaviest,
                                  size_t wanted) {
    FlatMap<TopOffsets> best =
        best_offsets(votes, 0, [&](uint64_t, uint32_t count) { return count > heaviest; });
    if (best.size() >= wanted)
        return best;
    // Else the `wanted` tracks of most votes at one offset (and those tied
    // with the last of them), with all their offsets: a first pass finds how
    // many votes that takes, so that the many other tracks are neither kept
    // nor ranked.
    FlatMap<uint32_t> most(votes.size() / 2);
    for (const auto& [slot, count] : votes) {
        uint32_t& track_most = most[track_of(slot)];
        track_most = std::max(track_most, count);
    }
    uint32_t least = 0;
    if (most.size() > wanted) {
        std::vector<uint32_t> counts;
        counts.reserve(most.size());
        for (const auto& [track, count] : most)
            counts.push_back(count);
        const auto last = counts.begin() + static_cast<ptrdiff_t>(wanted - 1);
        std::nth_element(counts.begin(), last, counts.end(), std::greater<>());
        least = *last;
    }
    return best_offsets(votes, 2 * wanted, [&](uint64_t slot, uint32_t) {
        return *most.find(track_of(slot)) >= least;
    });
}

// The `wanted` best of the ranked tracks, each with the votes next to its
// best offset.
std::vector<Candidate> best_candidates(const FlatMap<TopOffsets>& best,
                                       const FlatMap<uint32_t>& votes, size_t wanted) {
    std::vector<Candidate> candidates;
    candidates.reserve(best.size());
    for (const auto& [track, top] : best) {
        Candidate candidate = top.candidate(static_cast<TrackId>(track));
        for (const int64_t side : {-1, 1}) {
            const uint32_t* found =
                votes.find(slot_of(candidate.track, int64_t{candidate.offset} + side));
            if (found)
                candidate.neighbours += *found;
        }
        candidates.push_back(candidate);
    }
    const size_t keep = std::min(wanted, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(keep),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          if (a.votes != b.votes)
                              return a.votes > b.votes;
                          if (a.neighbours != b.neighbours)
                              return a.neighbours > b.neighbours;
                          return a.track < b.track;
                      });
    candidates.resize(keep);
    return candidates;
}

}  // namespace

// Votes per (track, offset); the best offset's votes rank the track, then
// the votes next to it: the phases of the true track's keys land on the
// neighbouring offsets too, chance hits of a short query rarely do. A query
// frame votes at most once for a (track, offset), however many of its phases
// gave the probed key: all phases of a steady passage give the same keys, so
// counting each let steady passages of other music outvote the true track.
std::vector<Candidate> vote(Store& store, const std::vector<Features>& phases,
                            const IndexSettings& settings, std::optional<TrackId> exclude,
                            size_t wanted) {
    ProbedKeys probed = probed_keys(phases, flip_plan(phases, settings));
    const std::vector<Posting> postings = store.lookup(probed.keys, settings.max_per_key);
    uint32_t heaviest = 0;  // the weight of the heaviest single vote
    const std::vector<ProbedKey*> entry_of =
        weigh_postings(postings, probed, settings.max_per_key, heaviest);
    const FlatMap<uint32_t> votes = count_votes(postings, entry_of, exclude);
    return best_candidates(ranked_tracks(votes, heaviest, wanted), votes, wanted);
}

void keep_best_screened(std::vector<Candidate>& candidates,
                        std::vector<std::optional<StoredFeatures>>& stored,
                        const std::vector<Features>& query_phases, size_t wanted) {
    QueryScreen query(query_phases);
    std::vector<double> screen(candidates.size(), 2.0);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!stored[i])
            continue;
        screen[i] = query.distance(*stored[i], candidates[i].offset, kScreenRadius);
        if (candidates[i].second) {
            screen[i] = std::min(screen[i],
                                 query.distance(*stored[i], *candidates[i].second, kScreenRadius));
        }
    }
    std::vector<size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return screen[a] < screen[b]; });
    order.resize(wanted);
    std::sort(order.begin(), order.end());
    std::vector<Candidate> kept_candidates;
    std::vector<std::optional<StoredFeatures>> kept_stored;
    for (const size_t i : order) {
        kept_candidates.push_back(candidates[i]);
        kept_stored.push_back(std::move(stored[i]));
    }
    candidates = std::move(kept_candidates);
    stored = std::move(kept_stored);
}

}  // namespace brivelstone::match
