// SPDX-License-Identifier: Apache-2.0
// Measures the index at scale: a simulated index of many tracks made from
// perturbed segments of the corpus's fit tracks (simulated_tracks.h), plus
// the real held-out tracks; then every held-out query is identified with the
// full index and with its own track left out. Prints accepted, false
// accepts, median and 95th-percentile search time on one core, index size per
// hour of audio and insertion speed. Times per core are the working
// thread's CPU time, with wall time beside them. --answers writes every
// answer in full precision, to check that a change of speed changed none.
//
// Usage: bench_match_scale --corpus DIR [--tracks N] [--index FILE] [--reuse]
//                          [--module PATH] [--fpcalc PATH] [--no-peer] [--jobs N] [--seed S]
//                          [--answers FILE] [--every K]
// (--every K asks only every K-th held-out query, e.g. to profile a few)
// (the peer fpcalc tells which real tracks share a query's material, as in
// bench_match_eval; answering those is counted apart from false accepts)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "brivelstone/host/module.h"
#include "brivelstone/match/match.h"
#include "decoded_audio.h"
#include "eval_manifest.h"
#include "eval_tally.h"
#include "parallel_for.h"
#include "peer_run.h"
#include "simulated_tracks.h"
#include "work_timer.h"

namespace {

using namespace brivelstone;
using namespace brivelstone::eval;
// Builds or reopens an index, then searches it with held-out queries and prints the results beside
// the targets. Fit tracks serve only as raw material for the simulated ones, so a held-out query
// has its true counterpart only among the real tracks added after them. Tracks go in under a name
// used as their path, and that path links answers, own-track lookups and shared sets.
// Fingerprinting and track preparation run on several threads, but the searches run one by one on
// the main thread so that their times do not disturb each other. The index is written through one
// store, closed, and reopened read-only before the first query.
constexpr size_t kBatchTracks = 1000;
constexpr uint32_t kTopK = 5;
// The targets are only printed beside the measured values; missing one does not change the exit
// status.
constexpr double kTargetAccepted = 0.995;
constexpr double kTargetMedianMs = 5;
constexpr double kTargetP95Ms = 20;

// The defaults give a full run with the peer, on one thread, asking every held-out query. Only
// corpus has to be given; an empty index is filled in by parse_options, and an empty answers means
// no file is written.
struct Options {
    std::string corpus;
    std::string module = BRIVELSTONE_BENCH_MODULE_PATH;
    std::string index;
    size_t tracks = 100000;
    uint64_t seed = 1;
    unsigned jobs = 1;
    bool reuse = false;
    bool peer = true;
    std::string fpcalc = "fpcalc";
    std::string answers;
    size_t every = 1;
};

// Exits with status 2, while an exception caught in main gives status 1. std::exit does not unwind
// the stack, so local objects of the callers are not destroyed.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(
        stderr,
        "bench_match_scale: %s\nusage: bench_match_scale --corpus DIR [--tracks N] [--index FILE] "
        "[--reuse] [--module PATH] [--fpcalc PATH] [--no-peer] [--jobs N] [--seed S] "
        "[--answers FILE] [--every K]\n",
        problem.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value it returns, so the loop does not read that value as an option.
        // It must be called once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage("missing value after " + arg);
            return argv[++i];
        };
        // --jobs and --every are raised to at least 1, also for text that is no number. For
        // --every this matters because main uses it as a divisor.
        if (arg == "--corpus")
            options.corpus = value();
        else if (arg == "--module")
            options.module = value();
        else if (arg == "--index")
            options.index = value();
        else if (arg == "--tracks")
            options.tracks = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--seed")
            options.seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--jobs")
            options.jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        else if (arg == "--reuse")
            options.reuse = true;
        else if (arg == "--no-peer")
            options.peer = false;
        else if (arg == "--fpcalc")
            options.fpcalc = value();
        else if (arg == "--answers")
            options.answers = value();
        else if (arg == "--every")
            options.every = std::max<size_t>(1, std::strtoull(value().c_str(), nullptr, 10));
        else
            usage("unknown option " + arg);
    }
    if (options.corpus.empty())
        usage("--corpus is required");
    // Track count and seed are part of the name, so --reuse does not pick up an index made with
    // other settings. For corpus "c" and the defaults this gives c/simulated-100000-1.db.
    if (options.index.empty())
        options.index = options.corpus + "/simulated-" + std::to_string(options.tracks) + "-" +
                        std::to_string(options.seed) + ".db";
    return options;
}

// The result has the order of tracks whatever order the threads finish in; main relies on this to
// pair features with tracks by position. A decoding error on any thread reaches the caller through
// parallel_for.
std::vector<match::Features> fingerprint_tracks(const match::Fingerprinter& fingerprinter,
                                                const std::vector<const CorpusTrack*>& tracks,
                                                unsigned jobs) {
    std::vector<match::Features> features(tracks.size());
    parallel_for(tracks.size(), jobs, [&](size_t i) {
        features[i] = fingerprinter.features(decode_audio_file(tracks[i]->reference).pcm());
    });
    return features;
}

// The hash is taken from the name, not from audio, as a simulated track has no file. Distinct
// names therefore matter for the hash as well as for the path.
match::TrackRecord record_of(const std::string& name, double seconds) {
    match::TrackRecord record;
    record.path = name;
    record.content_hash = match::content_hash(name.data(), name.size());
    record.duration_seconds = seconds;
    return record;
}

// Adds the simulated tracks; returns the time spent preparing (quantising,
// keys) and inserting them, summed over threads.
WorkTime add_simulated(match::Index& index, const std::vector<match::Features>& sources,
                       const Options& options, double& seconds) {
    SimulatedTrackMaker maker(sources, {}, options.seed);
    WorkTime spent;
    for (size_t first = 0; first < options.tracks; first += kBatchTracks) {
        // The last batch takes what is left: 2500 tracks go in as 1000, 1000 and 500. Batching
        // also limits how many prepared tracks are in memory at once.
        const size_t count = std::min(kBatchTracks, options.tracks - first);
        std::vector<match::Features> made;
        // Drawn one after another on this thread, before the parallel part, so the order of the
        // draws does not depend on --jobs. This step is not timed.
        for (size_t i = 0; i < count; ++i)
            made.push_back(maker.next());
        std::vector<match::NewTrack> batch(count);
        std::vector<WorkTime> prepare_time(count);
        parallel_for(count, options.jobs, [&](size_t i) {
            // Started inside the worker, so that the CPU time is that of the thread doing the
            // work.
            const WorkTimer timer;
            const double length = made[i].covered_seconds();
            batch[i] = match::prepare_track(
                record_of("simulated-" + std::to_string(first + i), length), made[i]);
            prepare_time[i] = timer.elapsed();
        });
        // Summed after the threads have joined, so neither total needs a lock. seconds is added
        // to, not reset: the caller must start it at zero.
        for (size_t i = 0; i < count; ++i) {
            spent += prepare_time[i];
            seconds += batch[i].record.duration_seconds;
        }
        const WorkTimer inserting;
        index.add(batch);
        spent += inserting.elapsed();
        std::fprintf(stderr, "\rbench_match_scale: %zu/%zu simulated tracks", first + count,
                     options.tracks);
    }
    std::fprintf(stderr, "\n");
    return spent;
}

// One line per answer: the query, whether its own track was out, then per
// match its path, offset, distance, overlap, ratio and confidence exactly.
void write_answers(FILE* file, const std::string& query, const char* asked,
                   const std::vector<match::Match>& matches) {
    // The %a below prints doubles in hexadecimal, which loses no bits, so two runs can be compared
    // as text. A query without matches still gets its line, with the first two fields only.
    std::fprintf(file, "%s,%s", query.c_str(), asked);
    for (const match::Match& m : matches)
        std::fprintf(file, ",%s,%a,%a,%a,%a,%a", m.track.path.c_str(), m.offset_seconds, m.distance,
                     m.overlap_seconds, m.ratio, m.confidence);
    std::fprintf(file, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    try {
        const Corpus corpus = load_corpus(options.corpus);
        const Module module = Module::load(options.module);
        const match::Fingerprinter fingerprinter(module);
        std::vector<const CorpusTrack*> fit, heldout;
        // Fit tracks are taken whether indexed or not, since they only supply segments. A held-out
        // track must be indexed, as it goes into the index itself. Both lists point into corpus,
        // which must outlive them.
        for (const auto& track : corpus.tracks) {
            if (!track.heldout)
                fit.push_back(&track);
            else if (track.indexed)
                heldout.push_back(&track);
        }
        // --index may name a PostgreSQL database (postgresql://...): it is
        // built when empty and must be empty unless --reuse.
        bool build = !(options.reuse && std::filesystem::exists(options.index));
        // The file test above says nothing about a database, so build is decided anew here from
        // the number of tracks it holds.
        if (match::is_postgres_location(options.index)) {
            const bool empty = match::open_store(options.index, match::OpenMode::CreateIfMissing)
                                   ->stats()
                                   .tracks == 0;
            // A filled database is never emptied here, unlike a file, which is removed and
            // rebuilt.
            if (!empty && !options.reuse)
                usage("the database " + match::printable_location(options.index) +
                      " holds an index: empty it, or give --reuse");
            // An empty database is built even with --reuse.
            build = empty;
        } else if (build) {
            // Removed first, so that the new tracks are not added to those of an earlier run.
            std::filesystem::remove(options.index);
        }
        if (build) {
            // The writing store and its index live only in this block, so both are gone before the
            // store is opened read-only. The index is declared second and thus destroyed first,
            // while the store it refers to still exists.
            auto writer = match::open_store(options.index, match::OpenMode::CreateIfMissing);
            match::Index index(*writer);
            double seconds = 0;
            // The fit features are a temporary that lives until the call returns, so they are
            // freed before the held-out tracks are fingerprinted.
            const WorkTime spent = add_simulated(
                index, fingerprint_tracks(fingerprinter, fit, options.jobs), options, seconds);
            // Seconds of audio times 1000, divided by milliseconds of work: 36000 s handled in
            // 18000 ms is 2000x.
            std::printf(
                "simulated: %zu tracks, %.0f h, prepared and inserted at %.0fx real time per core "
                "(thread CPU time; %.0fx by wall time per thread; module and decoding left out)\n",
                options.tracks, seconds / 3600, seconds * 1000 / spent.cpu_ms,
                seconds * 1000 / spent.wall_ms);
            // The real tracks are stored under their id, which is what query.track and
            // query.source_track are compared with later. They are not part of the speed printed
            // above.
            std::vector<match::NewTrack> real;
            const auto features = fingerprint_tracks(fingerprinter, heldout, options.jobs);
            for (size_t i = 0; i < heldout.size(); ++i)
                real.push_back(match::prepare_track(record_of(heldout[i]->id, heldout[i]->duration),
                                                    features[i]));
            index.add(real);
        }
        // Queried as `identify` opens an index: read-only.
        auto store = match::open_store(options.index, match::OpenMode::ReadOnly);
        match::Index index(*store);
        // Holds only the tracks really found, as a reused index may lack some. Queries from a
        // missing track get no search with their own track out.
        std::map<std::string, match::TrackId> ids;
        for (const auto* track : heldout)
            if (auto record = store->find_path(track->id))
                ids[track->id] = record->id;
        // KB and MB are powers of two here: 1536000 bytes for 10 hours are 1500 KB, or 150 KB per
        // hour.
        const match::StoreStats stats = index.stats();
        std::printf("index: %llu tracks, %.0f h, %.1f MB: %.1f KB per hour (target <= 150)\n",
                    static_cast<unsigned long long>(stats.tracks), stats.total_seconds / 3600,
                    stats.bytes / 1048576.0, stats.bytes / 1024.0 / (stats.total_seconds / 3600));

        std::vector<const CorpusQuery*> queries;
        // Counts held-out queries only, because the increment is skipped for fit ones. With
        // --every 3 the held-out queries 0, 3, 6 and so on are asked.
        size_t heldout_queries = 0;
        for (const auto& query : corpus.queries)
            if (query.heldout && heldout_queries++ % options.every == 0)
                queries.push_back(&query);
        // All queries are fingerprinted before the search loop, which keeps decoding and feature
        // extraction out of the search times.
        std::vector<std::vector<match::Features>> phases(queries.size());
        parallel_for(queries.size(), options.jobs, [&](size_t q) {
            phases[q] = fingerprinter.query_phases(decode_audio_file(queries[q]->path).pcm());
        });
        // Which real tracks share each query's material, by the peer's alignment.
        std::vector<std::set<std::string>> shared(corpus.queries.size());
        // With --no-peer the sets stay empty, and an answer with any track but the query's own
        // source counts as a false accept.
        if (options.peer)
            shared = run_peer(corpus, options.fpcalc, options.jobs).shared;
        // queries is a subset, while shared follows the order of the whole corpus. This map leads
        // from a query back to its position there; the addresses stay valid because corpus is not
        // changed.
        std::map<const CorpusQuery*, size_t> corpus_index;
        for (size_t q = 0; q < corpus.queries.size(); ++q)
            corpus_index[&corpus.queries[q]] = q;
        FILE* answers = nullptr;
        if (!options.answers.empty() && !(answers = std::fopen(options.answers.c_str(), "w")))
            usage("cannot write " + options.answers);
        Tally tally;
        size_t indexed = 0, accepted = 0, false_accepts = 0;
        std::vector<double> times, excerpt_times, wall_times;
        for (size_t q = 0; q < queries.size(); ++q) {
            const CorpusQuery& query = *queries[q];
            // Covers the search of the full index only; the second search below is not timed.
            const WorkTimer searching;
            const auto full = index.identify(phases[q], kTopK);
            const WorkTime query_time = searching.elapsed();
            times.push_back(query_time.cpu_ms);
            wall_times.push_back(query_time.wall_ms);
            // Whole recordings are left out here but stay in times, so the overall figures mix
            // both kinds.
            if (query.phase != "whole")
                excerpt_times.push_back(query_time.cpu_ms);
            // A source track that is not in the index has nothing to take out. The second list is
            // then empty, and the first answer of the full search alone is checked for being
            // wrong.
            const auto own = ids.find(query.source_track);
            const auto without_own = own != ids.end()
                                         ? index.identify(phases[q], kTopK, own->second)
                                         : std::vector<match::Match>{};
            if (answers) {
                write_answers(answers, query.path, "full", full);
                write_answers(answers, query.path, "without-own", without_own);
            }
            QueryOutcome outcome;
            outcome.variant = query.variant;
            outcome.phase = query.phase;
            outcome.open_set = !query.track;
            // Only the first match counts: the true track in second place is not accepted. An open
            // query has no true track and is never accepted.
            outcome.accepted =
                query.track && !full.empty() && full.front().track.path == *query.track;
            outcome.top1 = outcome.accepted;
            const std::set<std::string>& sharing = shared[corpus_index[&query]];
            // Files a wrong answer under one of two flags, chosen by whether the track shares
            // material with the query. The query's own source is skipped by its path. The flags
            // are only ever set, so several wrong matches still make one false accept for the
            // query, though each is printed.
            auto count_wrong = [&](const match::Match& match) {
                if (match.track.path == query.source_track)
                    return;
                (sharing.count(match.track.path) ? outcome.shared_accept : outcome.false_accept) =
                    true;
                if (!sharing.count(match.track.path))
                    std::fprintf(stderr, "false accept: %s -> %s (confidence %.3f)\n",
                                 query.path.c_str(), match.track.path.c_str(), match.confidence);
            };
            // With the own track out, every match returned is wrong or shared, so all are counted.
            // In the full search only the first match is the answer, so later ones are not held
            // against it.
            for (const match::Match& match : without_own)
                count_wrong(match);
            if (!full.empty())
                count_wrong(full.front());
            outcome.query_ms = query_time.cpu_ms;
            outcome.query_wall_ms = query_time.wall_ms;
            tally.add(outcome);
            // Only queries with a true track enter the base of the accepted rate, while false
            // accepts are counted over all queries asked.
            indexed += query.track ? 1 : 0;
            accepted += outcome.accepted ? 1 : 0;
            false_accepts += outcome.false_accept ? 1 : 0;
        }
        // Buffered lines may fail to reach the disk only at closing, so the result is checked
        // here; a failure ends the run with status 1.
        if (answers && std::fclose(answers) != 0)
            throw std::runtime_error("cannot write " + options.answers);
        print_tables("HELD-OUT queries against the simulated index (top-1 = accepted here)", "ours",
                     tally, "", nullptr);
        const double median = percentile(times, 0.5), p95 = percentile(times, 0.95);
        std::printf("\nexcerpts alone: search median %.2f ms, p95 %.2f ms (CPU time)",
                    percentile(excerpt_times, 0.5), percentile(excerpt_times, 0.95));
        // The base is raised to at least 1, so a run with open queries only prints 0% rather than
        // dividing by zero. 398 accepted of 400 prints 99.50%, which just meets the target.
        std::printf(
            "\naccepted %.2f%% of %zu (target >= %.1f%%), false accepts %zu of %zu asks (target "
            "0), "
            "search median %.2f ms (target < %.0f), p95 %.2f ms (target < %.0f), one core's CPU "
            "time; by wall time median %.2f ms, p95 %.2f ms\n",
            100.0 * accepted / std::max<size_t>(indexed, 1), indexed, 100 * kTargetAccepted,
            false_accepts, queries.size(), median, kTargetMedianMs, p95, kTargetP95Ms,
            percentile(wall_times, 0.5), percentile(wall_times, 0.95));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_match_scale: %s\n", error.what());
        return 1;
    }
    return 0;
}
