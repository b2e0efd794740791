// SPDX-License-Identifier: Apache-2.0
#include "ours_run.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "brivelstone/match/compare.h"
#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"
#include "decoded_audio.h"
#include "parallel_for.h"

namespace brivelstone::eval {
namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The library's verdict: a match is accepted from this confidence on.
constexpr double kAcceptConfidence = 0.5;

struct Candidate {
    std::string track;
    double confidence = 0;
    bool accepted = false;
};

// Every reference compared with the query, best first.
std::vector<Candidate> identify(const std::map<std::string, match::Features>& references,
                                const std::vector<match::Features>& phases) {
    std::vector<Candidate> candidates;
    for (const auto& [track, features] : references) {
        const match::Comparison comparison = match::compare(features, phases);
        candidates.push_back({track, comparison.confidence, comparison.same});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.confidence > b.confidence; });
    return candidates;
}

QueryOutcome judge(const CorpusQuery& query, const std::vector<Candidate>& candidates) {
    QueryOutcome outcome;
    outcome.variant = query.variant;
    outcome.phase = query.phase;
    outcome.open_set = !query.track;
    double correct = 0;
    double best_wrong = 0;
    bool wrong_accepted = false;
    for (const Candidate& candidate : candidates) {
        if (candidate.track == query.source_track) {
            correct = candidate.confidence;
            continue;
        }
        best_wrong = std::max(best_wrong, candidate.confidence);
        wrong_accepted = wrong_accepted || candidate.accepted;
    }
    outcome.top1 = query.track && !candidates.empty() && candidates.front().track == *query.track;
    outcome.accepted = outcome.top1 && candidates.front().accepted;
    outcome.false_accept = wrong_accepted;
    outcome.margin = kAcceptConfidence - best_wrong;
    if (query.track) outcome.margin = std::min(outcome.margin, correct - kAcceptConfidence);
    return outcome;
}

}  // namespace

OursResults run_ours(const Corpus& corpus, const Module& module, const std::string& /*index_path*/,
                     unsigned jobs) {
    OursResults results;
    const match::Fingerprinter fingerprinter(module);
    std::vector<const CorpusTrack*> indexed;
    for (const auto& track : corpus.tracks)
        if (track.indexed) indexed.push_back(&track);
    std::vector<match::Features> features(indexed.size());
    std::vector<double> decode_ms(indexed.size()), add_ms(indexed.size());
    parallel_for(indexed.size(), jobs, [&](size_t i) {
        auto start = Clock::now();
        const DecodedAudio audio = decode_audio_file(indexed[i]->reference);
        decode_ms[i] = ms_since(start);
        start = Clock::now();
        features[i] = fingerprinter.features(audio.pcm());
        add_ms[i] = ms_since(start);
    });
    std::map<std::string, match::Features> references;
    for (size_t i = 0; i < indexed.size(); ++i) {
        results.reference_seconds += indexed[i]->duration;
        results.decode_ms += decode_ms[i];
        results.add_ms += add_ms[i];
        results.index_bytes += features[i].values.size();  // int8 per value when stored
        references.emplace(indexed[i]->id, std::move(features[i]));
    }

    std::vector<QueryOutcome> outcomes(corpus.queries.size());
    parallel_for(corpus.queries.size(), jobs, [&](size_t q) {
        const CorpusQuery& query = corpus.queries[q];
        const DecodedAudio audio = decode_audio_file(query.path);
        auto start = Clock::now();
        const std::vector<match::Features> phases = fingerprinter.query_phases(audio.pcm());
        const double extract_ms = ms_since(start);
        start = Clock::now();
        const std::vector<Candidate> candidates = identify(references, phases);
        const double query_ms = ms_since(start);
        outcomes[q] = judge(query, candidates);
        outcomes[q].extract_ms = extract_ms;
        outcomes[q].query_ms = query_ms;
    });
    for (size_t q = 0; q < corpus.queries.size(); ++q)
        (corpus.queries[q].heldout ? results.heldout : results.fit).add(outcomes[q]);
    return results;
}

}  // namespace brivelstone::eval
