// SPDX-License-Identifier: Apache-2.0
#include "peer_run.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "parallel_for.h"
#include "peer_fpcalc.h"
#include "work_timer.h"

namespace brivelstone::eval {
namespace {

// Overlap the alignment needs: about 7.4 s, or all of a shorter recording.
constexpr size_t kPeerMinOverlapItems = 60;
// The accept threshold sits this far below the lowest wrong-track score of the fit part.
constexpr double kPeerThresholdGap = 0.005;

// What one query's search leaves behind for the later passes of run_peer. The rates start at 1.0,
// the highest a bit error rate can be, so taking minimums works from the start and a kind of track
// that was never met stays above the threshold. Each element is written by a single parallel_for
// call, so no lock is needed.
struct PeerScores {
    bool top1 = false;
    double correct = 1.0;      // BER at the true track (indexed queries)
    double best_wrong = 1.0;   // lowest BER over the other tracks, but those sharing material
    double best_shared = 1.0;  // lowest BER over the tracks sharing material with it
    std::set<std::string> shared;
    double fingerprint_ms = 0;  // fpcalc's CPU time
    WorkTime search;
};

}  // namespace

PeerResults run_peer(const Corpus& corpus, const std::string& fpcalc, unsigned jobs) {
    PeerResults results;
    std::vector<const CorpusTrack*> references;
    for (const auto& track : corpus.tracks)
        if (track.indexed)
            references.push_back(&track);
    // Sized before the threads start: each call writes only its own element, and the vectors never
    // reallocate meanwhile.
    std::vector<std::vector<uint32_t>> reference_prints(references.size());
    std::vector<WorkTime> reference_time(references.size());
    parallel_for(references.size(), jobs, [&](size_t i) {
        const WorkTimer timer;
        // fpcalc runs as a child process, so its CPU time comes from the child; the timer here
        // supplies only the wall time.
        reference_prints[i] =
            peer_fingerprint(fpcalc, references[i]->reference, &reference_time[i].cpu_ms);
        reference_time[i].wall_ms = timer.elapsed().wall_ms;
    });
    for (size_t i = 0; i < references.size(); ++i) {
        results.reference_seconds += references[i]->duration;
        results.reference_time += reference_time[i];
        results.reference_items += reference_prints[i].size();
    }

    std::vector<PeerScores> scores(corpus.queries.size());
    parallel_for(corpus.queries.size(), jobs, [&](size_t q) {
        const CorpusQuery& query = corpus.queries[q];
        const std::vector<uint32_t> print =
            peer_fingerprint(fpcalc, query.path, &scores[q].fingerprint_ms);
        const WorkTimer searching;
        // Infinity rather than 1.0, so that the first reference becomes the best track even at a
        // rate of 1.0.
        double best = std::numeric_limits<double>::infinity();
        const CorpusTrack* best_track = nullptr;
        for (size_t r = 0; r < references.size(); ++r) {
            const double rate =
                peer_align(print, reference_prints[r], kPeerMinOverlapItems).bit_error_rate;
            if (rate < best)
                best = rate, best_track = references[r];
            // The query's own source is tested first, so its low rate is never taken for shared
            // material. For another track, 0.12 goes to the shared set and 0.31 to best_wrong,
            // which therefore never falls below kSharedMaterialBitErrorRate.
            if (references[r]->id == query.source_track)
                scores[q].correct = rate;
            else if (rate < kSharedMaterialBitErrorRate)
                scores[q].shared.insert(references[r]->id),
                    scores[q].best_shared = std::min(scores[q].best_shared, rate);
            else
                scores[q].best_wrong = std::min(scores[q].best_wrong, rate);
        }
        scores[q].search = searching.elapsed();
        scores[q].top1 = query.track && best_track && best_track->id == *query.track;
    });

    // Needs the scores of all queries, so it runs after the parallel pass. Held-out queries are
    // left out, so their results do not influence the threshold they are judged by.
    double lowest_wrong_fit = 1.0;
    for (size_t q = 0; q < corpus.queries.size(); ++q)
        if (!corpus.queries[q].heldout)
            lowest_wrong_fit = std::min(lowest_wrong_fit, scores[q].best_wrong);
    // A lowest wrong rate of 0.310 gives a threshold of 0.305. No fit query can then have a false
    // accept, since its best_wrong is at least 0.310.
    results.threshold = lowest_wrong_fit - kPeerThresholdGap;

    for (size_t q = 0; q < corpus.queries.size(); ++q) {
        const CorpusQuery& query = corpus.queries[q];
        const PeerScores& score = scores[q];
        QueryOutcome outcome;
        outcome.variant = query.variant;
        outcome.phase = query.phase;
        outcome.open_set = !query.track;
        outcome.top1 = score.top1;
        // Being under the threshold is not enough: a sharing track that aligns better than the
        // true one takes top1 away, and the acceptance with it.
        outcome.accepted = score.top1 && score.correct <= results.threshold;
        // Independent of top1: a wrong track under the threshold counts even when the true track
        // ranks first.
        outcome.false_accept = score.best_wrong <= results.threshold;
        outcome.shared_accept = score.best_shared <= results.threshold;
        // The distance to the nearest wrong decision, negative once one is made. With threshold
        // 0.305, best_wrong 0.340 and correct 0.120, the two sides are 0.035 and 0.185, and the
        // smaller, 0.035, is kept. An open query has only the first side.
        outcome.margin = score.best_wrong - results.threshold;
        if (query.track)
            outcome.margin = std::min(*outcome.margin, results.threshold - score.correct);
        outcome.query_ms = score.search.cpu_ms;
        outcome.query_wall_ms = score.search.wall_ms;
        outcome.extract_ms = score.fingerprint_ms;
        (query.heldout ? results.heldout : results.fit).add(outcome);
    }
    for (size_t q = 0; q < corpus.queries.size(); ++q) {
        const CorpusQuery& query = corpus.queries[q];
        results.details.push_back(
            query.path + "," + query.variant + "," + query.source_track + "," +
            std::to_string(scores[q].correct) + "," + std::to_string(scores[q].best_wrong) + "," +
            std::to_string(scores[q].best_shared) + "," + (query.heldout ? "heldout" : "fit"));
    }
    // Moved out last, as this empties the sets in scores; the passes above have finished with
    // them.
    results.shared.resize(corpus.queries.size());
    for (size_t q = 0; q < corpus.queries.size(); ++q)
        results.shared[q] = std::move(scores[q].shared);
    return results;
}

}  // namespace brivelstone::eval
