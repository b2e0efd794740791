// SPDX-License-Identifier: Apache-2.0
// Evaluates the matcher on the corpus that scripts/build-eval-corpus builds,
// next to the peer fpcalc on the same queries in the same run, and prints,
// per variant and for the fit and held-out parts apart: top-1, accepted,
// false accepts (each query also asked with its own track out of the index),
// worst margin, query and fingerprinting times; then index size per hour of
// audio and indexing speed.
//
// Usage: bench_match_eval --corpus DIR [--module PATH] [--fpcalc PATH]
//                         [--index FILE] [--details CSV] [--jobs N] [--no-peer]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "brivelstone/host/module.h"
#include "eval_manifest.h"
#include "ours_run.h"
#include "peer_run.h"

namespace {

// Turns the command line into options, loads the corpus and the module, runs the peer and then the
// matcher under test on the same queries, and prints their tallies side by side. The peer has to
// come first because its result tells, per query, which other tracks hold the same material, and
// the second run uses that to judge wrong answers. Tables go to standard output, progress and
// errors to standard error. Bad usage ends with status 2, a failure during the run with status 1.
struct Options {
    std::string corpus;
    std::string module = BRIVELSTONE_BENCH_MODULE_PATH;
    std::string fpcalc = "fpcalc";
    std::string index;
    std::string details;
    unsigned jobs = 1;
    bool peer = true;
};

// It does not return, which is why the value lambda can call it and still have a value to return
// on its other path.
[[noreturn]] void usage(const char* problem) {
    std::fprintf(stderr,
                 "bench_match_eval: %s\nusage: bench_match_eval --corpus DIR [--module PATH] "
                 "[--fpcalc PATH] "
                 "[--index FILE] [--details CSV] [--jobs N] [--no-peer]\n",
                 problem);
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read it as
        // an option. The argument is taken as it stands, even if it begins with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        // An option given twice keeps its last value. For --jobs, text that is not a number reads
        // as 0, and anything below 1 becomes 1.
        if (arg == "--corpus")
            options.corpus = value();
        else if (arg == "--module")
            options.module = value();
        else if (arg == "--fpcalc")
            options.fpcalc = value();
        else if (arg == "--index")
            options.index = value();
        else if (arg == "--details")
            options.details = value();
        else if (arg == "--jobs")
            options.jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        else if (arg == "--no-peer")
            options.peer = false;
        else
            usage(("unknown option " + arg).c_str());
    }
    if (options.corpus.empty())
        usage("--corpus is required");
    return options;
}

// Prints size per hour and speed as multiples of real time. The peer part is left out when the
// pointer is null.
void print_speed(const brivelstone::eval::OursResults& ours,
                 const brivelstone::eval::PeerResults* peer) {
    const double hours = ours.reference_seconds / 3600;
    std::printf("\nindex: %.2f h of audio in %.1f KB: %.1f KB per hour (target <= 150)\n", hours,
                ours.index_bytes / 1024.0, ours.index_bytes / 1024.0 / hours);
    // Seconds of audio times 1000 over milliseconds of work gives the factor: 3600 s indexed in
    // 1200 ms is 3000x. The times are sums over all tracks, not elapsed time of the run, so the
    // factor does not rise with the number of jobs.
    std::printf(
        "indexing (module, features, insertion; decoding left out): %.0fx real time per core "
        "(thread CPU time; target >= 3000), %.0fx by wall time per thread; decoding took %.0f ms "
        "CPU more\n",
        ours.reference_seconds * 1000 / ours.add_time.cpu_ms,
        ours.reference_seconds * 1000 / ours.add_time.wall_ms, ours.decode_time.cpu_ms);
    if (peer) {
        // Peer size is counted as 4 bytes per raw item, without any index structure around it.
        std::printf(
            "peer: %.1f KB per hour (raw items), fpcalc with decoding %.0fx real time per core "
            "(its CPU time), %.0fx by wall time per process\n",
            peer->reference_items * 4 / 1024.0 / (peer->reference_seconds / 3600),
            peer->reference_seconds * 1000 / peer->reference_time.cpu_ms,
            peer->reference_seconds * 1000 / peer->reference_time.wall_ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brivelstone::eval;
    const Options options = parse_options(argc, argv);
    try {
        const Corpus corpus = load_corpus(options.corpus);
        const brivelstone::Module module = brivelstone::Module::load(options.module);
        std::fprintf(stderr, "bench_match_eval: %zu tracks, %zu queries\n", corpus.tracks.size(),
                     corpus.queries.size());
        // The process id in the default name keeps simultaneous runs apart. run_ours deletes
        // whatever is at this path before it starts and again when it is done, so --index must not
        // name a file worth keeping.
        const std::string index_path =
            options.index.empty() ? (std::filesystem::temp_directory_path() /
                                     ("bench_match_eval-" + std::to_string(getpid()) + ".db"))
                                        .string()
                                  : options.index;
        // The peer first: its alignments tell which tracks share a query's material.
        PeerResults peer;
        // Without the peer no shared tracks are known, and an accepted track with the same
        // material then counts as a false accept.
        if (options.peer)
            peer = run_peer(corpus, options.fpcalc, options.jobs);
        const OursResults ours = run_ours(corpus, module, index_path, options.jobs,
                                          options.peer ? &peer.shared : nullptr);
        if (!options.details.empty()) {
            std::ofstream details(options.details);
            // The columns must stay in the order in which detail_line in ours_run.cpp joins its
            // fields, 17 in all.
            details << "path,variant,source_track,role,first,confidence,first_without_own,"
                       "confidence_without_own,best_wrong_compared,its_confidence,"
                       "correct_distance,wrong_distance1,wrong_distance2,overlap_frames,split,"
                       "correct_ratio,wrong_ratio1\n";
            for (const std::string& line : ours.details)
                details << line << "\n";
            std::ofstream peer_details(options.details + ".peer.csv");
            peer_details << "path,variant,source_track,correct_ber,best_wrong_ber,"
                            "best_shared_ber,split\n";
            for (const std::string& line : peer.details)
                peer_details << line << "\n";
            // A stream that could not be opened stays in its failed state, so one test after the
            // writes is enough to notice it.
            if (!details || !peer_details)
                throw std::runtime_error("cannot write " + options.details + " (and .peer.csv)");
        }
        // A null pointer stands for a run without the peer, here and in the table calls below.
        const PeerResults* peer_or_none = options.peer ? &peer : nullptr;
        const std::string peer_name = "peer fpcalc -raw, bit error rate";
        std::printf(
            "FA: false accepts; SM: accepted tracks that share the query's material (not false "
            "accepts);\nmargin: worst distance from the decision threshold on the right side "
            "(negative: wrong; ours: the confidence of the\ncomparison with every reference "
            "against 0.5, i.e. the index's within-track test; the peer: bit error rate against "
            "its threshold;\ntracks sharing the query's material left out);\n"
            "q50/q95: search time per query, CPU time of the searching thread; w50/w95: the same "
            "by "
            "wall time;\nfp-ms: median fingerprinting CPU time per query (ours: module at every "
            "phase; peer: fpcalc with decoding)\n");
        if (options.peer)
            std::printf("peer threshold (fitted on the fit part): bit error rate <= %.3f\n",
                        peer.threshold);
        // The held-out part is printed apart because its tracks play no role in fitting
        // thresholds, so its numbers show how the decision rule carries over.
        print_tables("HELD-OUT tracks (targets apply here)", "ours", ours.heldout, peer_name,
                     options.peer ? &peer.heldout : nullptr);
        print_tables("FIT tracks", "ours", ours.fit, peer_name, options.peer ? &peer.fit : nullptr);
        print_speed(ours, peer_or_none);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_match_eval: %s\n", error.what());
        return 1;
    }
    return 0;
}
