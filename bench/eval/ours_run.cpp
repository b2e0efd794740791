// SPDX-License-Identifier: Apache-2.0
#include "ours_run.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "brivelstone/match/match.h"
#include "decoded_audio.h"
#include "parallel_for.h"
#include "work_timer.h"

namespace brivelstone::eval {
namespace {

// The library's verdict: a match is accepted from this confidence on.
constexpr double kAcceptConfidence = 0.5;
// The most matches asked of the index per query. More than one is wanted because every match found
// without the query's own track is judged.
constexpr uint32_t kTopK = 5;

// The verdict of the brute-force comparison with every reference, used for
// the ranking (top-1) and the margins: it sees every wrong track, also those
// the index's candidate search never verifies.
struct Ranking {
    // May be the true track, a sharing one or a wrong one. best_wrong_track leaves out the first
    // two and stays empty if no wrong track has a confidence above 0.
    std::string best_track;
    std::string best_wrong_track;
    double correct = 0;     // confidence at the true track
    double best_wrong = 0;  // highest confidence at another track
    // Distances at the best offset: the true track's and the two nearest
    // other tracks' (for studying decision rules in the details).
    double correct_distance = 2;
    // Nearest first. A value of 2 remains where no other track came closer.
    double wrong_distances[2] = {2, 2};
    uint32_t overlap_frames = 0;
    // Best distance / median distance within the true track and within the
    // nearest other one.
    double correct_ratio = 1;
    // Belongs to the track nearest by distance, which need not be best_wrong_track, as that one is
    // chosen by confidence.
    double wrong_ratio = 1;
};

// Tracks in `shared` (holding the query's material) are left out of the wrong ones.
Ranking rank(const std::vector<std::pair<std::string, match::Features>>& references,
             const std::vector<match::Features>& phases, const std::string& source_track,
             const std::set<std::string>& shared) {
    Ranking ranking;
    // Starting below 0 lets a reference with confidence 0 still become the best track. On a tie
    // the earlier reference stays.
    double best = -1;
    for (const auto& [track, features] : references) {
        const match::Comparison comparison = match::compare(features, phases);
        const double confidence = comparison.confidence;
        // This comes before the sharing tracks are skipped, so one of them can take first place
        // from the true track.
        if (confidence > best)
            best = confidence, ranking.best_track = track;
        if (track == source_track) {
            ranking.correct = confidence;
            ranking.correct_distance = comparison.distance;
            ranking.correct_ratio = comparison.ratio;
            ranking.overlap_frames = comparison.overlap_frames;
            continue;
        }
        if (shared.count(track))
            continue;
        if (confidence > ranking.best_wrong)
            ranking.best_wrong = confidence, ranking.best_wrong_track = track;
        // Keeps the two smallest distances in one pass. With 0.4, 0.3 and 0.35 in turn the pair
        // goes from (0.4, 2) to (0.3, 0.4) to (0.3, 0.35).
        if (comparison.distance < ranking.wrong_distances[0]) {
            ranking.wrong_distances[1] = ranking.wrong_distances[0];
            ranking.wrong_distances[0] = comparison.distance;
            ranking.wrong_ratio = comparison.ratio;
        } else if (comparison.distance < ranking.wrong_distances[1]) {
            ranking.wrong_distances[1] = comparison.distance;
        }
        // A wrong track's overlap is just a stand-by for queries without an indexed true track;
        // the true track overwrites it whenever it comes up.
        if (ranking.overlap_frames == 0)
            ranking.overlap_frames = comparison.overlap_frames;
    }
    return ranking;
}

// Combines two sources: top-1 and margin come from the brute-force ranking, acceptance and false
// accepts from the index's own answers. The two can disagree when the index does not return a
// track that the full comparison ranks first.
QueryOutcome judge(const CorpusQuery& query, const Ranking& ranking,
                   const std::vector<match::Match>& full,
                   const std::vector<match::Match>& without_own,
                   const std::set<std::string>& shared) {
    QueryOutcome outcome;
    outcome.variant = query.variant;
    outcome.phase = query.phase;
    outcome.open_set = !query.track;
    outcome.top1 = query.track && ranking.best_track == *query.track;
    // No confidence is tested here: whatever identify returns counts as accepted. The path holds
    // the corpus track id, because run_ours stores the id there.
    outcome.accepted = query.track && !full.empty() && full.front().track.path == *query.track;
    // Sets flags rather than counting, so several wrong matches for one query make one false
    // accept. The source track itself is never wrong.
    auto count_wrong = [&](const match::Match& match) {
        if (match.track.path == query.source_track)
            return;
        (shared.count(match.track.path) ? outcome.shared_accept : outcome.false_accept) = true;
    };
    // Without the own track every returned match is wrong or sharing, so all are looked at. In the
    // full answer just the first one counts.
    for (const match::Match& match : without_own)
        count_wrong(match);
    if (!full.empty())
        count_wrong(full.front());
    // The smaller of two gaps to the threshold. With the best wrong confidence at 0.2 and the
    // correct one at 0.6, the gaps are 0.3 and 0.1, so the margin is 0.1. Open-set queries have
    // the first gap alone.
    outcome.margin = kAcceptConfidence - ranking.best_wrong;
    if (query.track)
        outcome.margin = std::min(*outcome.margin, ranking.correct - kAcceptConfidence);
    return outcome;
}

std::string first_match(const std::vector<match::Match>& matches) {
    // The answer fills two columns, so an empty one still needs its comma to keep the later
    // columns in place.
    if (matches.empty())
        return ",";
    return matches.front().track.path + "," + std::to_string(matches.front().confidence);
}

std::string detail_line(const CorpusQuery& query, const Ranking& ranking,
                        const std::vector<match::Match>& full,
                        const std::vector<match::Match>& without_own) {
    return query.path + "," + query.variant + "," + query.source_track + "," +
           (query.track ? "indexed" : "open") + "," + first_match(full) + "," +
           first_match(without_own) + "," + ranking.best_wrong_track + "," +
           std::to_string(ranking.best_wrong) + "," + std::to_string(ranking.correct_distance) +
           "," + std::to_string(ranking.wrong_distances[0]) + "," +
           std::to_string(ranking.wrong_distances[1]) + "," +
           std::to_string(ranking.overlap_frames) + "," + (query.heldout ? "heldout" : "fit") +
           "," + std::to_string(ranking.correct_ratio) + "," + std::to_string(ranking.wrong_ratio);
}

}  // namespace

// Builds a fresh index from the indexed tracks, then asks it each query twice, with and without
// the query's own track, and compares the query with all references directly. `shared` may be
// null; otherwise it needs one set per query, in the order of corpus.queries.
OursResults run_ours(const Corpus& corpus, const Module& module, const std::string& index_path,
                     unsigned jobs, const std::vector<std::set<std::string>>* shared) {
    const std::set<std::string> none;
    OursResults results;
    const match::Fingerprinter fingerprinter(module);
    // These point into corpus.tracks, which must not change while they are in use. Positions in
    // this list also index the batch, the times and the add outcomes.
    std::vector<const CorpusTrack*> indexed;
    for (const auto& track : corpus.tracks)
        if (track.indexed)
            indexed.push_back(&track);
    // An index left by an earlier run would add its tracks to the answers and its bytes to the
    // size.
    std::remove(index_path.c_str());
    auto store = match::open_sqlite_store(index_path, match::OpenMode::CreateIfMissing);
    match::Index index(*store);

    // Fingerprint in parallel, insert in one batch; the speed is per core.
    std::vector<match::NewTrack> batch(indexed.size());
    // The vectors get their full size beforehand and a task writes to its own position alone, so
    // the threads need no lock.
    std::vector<WorkTime> decode_time(indexed.size()), add_time(indexed.size());
    parallel_for(indexed.size(), jobs, [&](size_t i) {
        const WorkTimer decoding;
        const DecodedAudio audio = decode_audio_file(indexed[i]->reference);
        decode_time[i] = decoding.elapsed();
        // A second timer starts after decoding, which keeps file reading out of the indexing
        // speed.
        const WorkTimer adding;
        match::TrackRecord record;
        record.path =
            indexed[i]->id;  // the track id stands for the path: the files are the corpus's
        // The hash is taken from the id, not from the audio, so it tells corpus entries apart even
        // when their recordings are equal.
        record.content_hash = match::content_hash(indexed[i]->id.data(), indexed[i]->id.size());
        record.duration_seconds = audio.seconds();
        batch[i] = match::prepare_track(std::move(record), fingerprinter.features(audio.pcm()));
        add_time[i] = adding.elapsed();
    });
    const WorkTimer inserting;
    const std::vector<match::AddOutcome> added = index.add(batch);
    // The one batch insertion is the base, and the loop below adds the time of each track's
    // fingerprinting to it.
    results.add_time = inserting.elapsed();
    std::map<std::string, match::TrackId> ids;
    std::vector<std::pair<std::string, match::Features>> references;
    for (size_t i = 0; i < indexed.size(); ++i) {
        results.reference_seconds += indexed[i]->duration;
        results.decode_time += decode_time[i];
        results.add_time += add_time[i];
        ids[indexed[i]->id] = added[i].id;
        // The brute-force references are made from the batch's features, so this has to happen
        // before the batch is cleared.
        references.emplace_back(indexed[i]->id, match::widen(batch[i].features));
    }
    batch.clear();
    results.index_bytes = index.stats().bytes;
    // Queried as `identify` opens an index: read-only.
    auto reader = match::open_sqlite_store(index_path, match::OpenMode::ReadOnly);
    match::Index searcher(*reader);

    // Decoding, fingerprinting and the brute-force ranking in parallel; the
    // index's answers one query at a time, so each search time is one core's.
    std::vector<std::vector<match::Features>> phases(corpus.queries.size());
    // Results are stored by query position, which keeps the later loops in manifest order
    // whichever thread finishes first.
    std::vector<Ranking> rankings(corpus.queries.size());
    std::vector<double> extract_ms(corpus.queries.size());
    parallel_for(corpus.queries.size(), jobs, [&](size_t q) {
        const DecodedAudio audio = decode_audio_file(corpus.queries[q].path);
        const WorkTimer extracting;
        // The phases are kept after ranking because the search loop below reuses them for both
        // searches. Their extraction time leaves decoding out.
        phases[q] = fingerprinter.query_phases(audio.pcm());
        extract_ms[q] = extracting.elapsed().cpu_ms;
        rankings[q] = rank(references, phases[q], corpus.queries[q].source_track,
                           shared ? (*shared)[q] : none);
    });
    std::vector<QueryOutcome> outcomes(corpus.queries.size());
    for (size_t q = 0; q < corpus.queries.size(); ++q) {
        const CorpusQuery& query = corpus.queries[q];
        const WorkTimer searching;
        const std::vector<match::Match> full = searcher.identify(phases[q], kTopK);
        // Read before the second search, so the reported time covers one ordinary search over the
        // full index.
        const WorkTime query_time = searching.elapsed();
        // Stays empty when the source track is not in the index. The second search would then
        // repeat the first, so it is skipped and its answer left empty.
        std::optional<match::TrackId> own;
        if (auto found = ids.find(query.source_track); found != ids.end())
            own = found->second;
        const std::vector<match::Match> without_own =
            own ? searcher.identify(phases[q], kTopK, own) : std::vector<match::Match>{};
        outcomes[q] = judge(query, rankings[q], full, without_own, shared ? (*shared)[q] : none);
        results.details.push_back(detail_line(query, rankings[q], full, without_own));
        outcomes[q].extract_ms = extract_ms[q];
        outcomes[q].query_ms = query_time.cpu_ms;
        outcomes[q].query_wall_ms = query_time.wall_ms;
    }
    // Every query goes to exactly one of the two tallies, so tuning on the fit part leaves the
    // held-out figures apart.
    for (size_t q = 0; q < corpus.queries.size(); ++q)
        (corpus.queries[q].heldout ? results.heldout : results.fit).add(outcomes[q]);
    std::remove(index_path.c_str());
    return results;
}

}  // namespace brivelstone::eval
