// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL store at scale, on a simulated index: TRACKS tracks of
// random features (distinct recordings share no runs of frames), bulk loaded
// in batches, then identify timed on noisy 10-frame excerpts of stored
// tracks. Run beside a server: scripts/with-postgres bench_postgres_scale
// "$BRIVELSTONE_TEST_PG_URL" [TRACKS [FRAMES [QUERIES]]]. The index is
// emptied first.
#include <brivelstone/match/match.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/random_features.h"

namespace bm = brivelstone::match;
using Clock = std::chrono::steady_clock;

namespace {

// Number of tracks handed to one add call, which also bounds how many generated tracks are held in
// memory at once.
constexpr size_t kBatchTracks = 500;
constexpr uint32_t kQueryFrames = 10;  // about 10 s of audio
constexpr uint32_t kQueryPhases = 4;   // as a query file gives them

// Frames [first, first + kQueryFrames) of a track, with a little noise of
// its own per phase (the phases of a real query are other cuts of the audio).
std::vector<bm::Features> excerpt(uint32_t seed, uint32_t frames, uint32_t first) {
    // The track is generated again rather than read back from the store, so seed and frames must
    // equal those used at loading. The caller passes t + 1 for track t in both places.
    const bm::Features whole = random_features(seed, frames);
    std::vector<bm::Features> phases;
    // Seeding from the track and the position makes the noise of a given excerpt repeatable. The
    // unsigned arithmetic may wrap, which does no harm to a seed.
    std::mt19937 random(seed * 7919u + first);
    std::normal_distribution<float> noise(0, 0.03f);
    for (uint32_t p = 0; p < kQueryPhases; ++p) {
        bm::Features part;
        part.band_count = whole.band_count;
        part.frame_count = kQueryFrames;
        // Values lie frame after frame, band_count to each, so frame offsets are scaled by it. The
        // caller must keep first + kQueryFrames within the track.
        part.values.assign(whole.values.begin() + size_t{first} * whole.band_count,
                           whole.values.begin() + size_t{first + kQueryFrames} * whole.band_count);
        for (float& v : part.values)
            v += noise(random);
        phases.push_back(std::move(part));
    }
    return phases;
}

// psql with its arguments as they are (no shell between), quiet about notices.
bool run_psql(const std::string& url, const std::string& sql) {
    const std::string quiet = "SET client_min_messages = warning";
    // -X skips the user's psqlrc, and ON_ERROR_STOP makes a failing statement show in the exit
    // status. Both -c commands run in order in one session, so the quiet setting is in force for
    // the second.
    const char* argv[] = {"psql",      "-q", "-X",          "-v", "ON_ERROR_STOP=1",
                          url.c_str(), "-c", quiet.c_str(), "-c", sql.c_str(),
                          nullptr};
    pid_t pid = 0;
    // posix_spawnp looks psql up on the PATH and returns an error number directly. The cast is
    // needed because its argument type is not const-qualified.
    if (posix_spawnp(&pid, "psql", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    // Success means that the child exited normally with status 0. Death by a signal counts as a
    // failure.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The values are copied for sorting and must not be empty. With 200 of them, p = 0.5 picks index
// 100, and p = 1.0 gives 200, which the min turns into 199, the maximum.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [TRACKS [FRAMES [QUERIES]]]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const uint32_t tracks = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 100000;
    const uint32_t frames = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 180;
    const uint32_t queries = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 200;
    // atoi returns 0 for text that is not a number, so such arguments stop here. FRAMES must
    // exceed the excerpt length because the query loop takes a remainder by their difference,
    // which must not be zero or wrap.
    if (tracks == 0 || frames <= kQueryFrames || queries == 0) {
        std::fprintf(stderr, "need TRACKS >= 1, FRAMES > %u, QUERIES >= 1\n", kQueryFrames);
        return 2;
    }
    // IF EXISTS lets this pass on a fresh database. The tables are created again by
    // CreateIfMissing below.
    if (!run_psql(url,
                  "DROP TABLE IF EXISTS brivelstone_postings, brivelstone_metadata,"
                  " brivelstone_tracks, brivelstone_schema CASCADE")) {
        std::fprintf(stderr, "cannot empty the index with psql\n");
        return 1;
    }
    try {
        auto store = bm::open_store(url, bm::OpenMode::CreateIfMissing);
        bm::Index index(*store);
        double load_seconds = 0;
        const Clock::time_point all = Clock::now();
        for (uint32_t at = 0; at < tracks; at += kBatchTracks) {
            std::vector<bm::NewTrack> batch;
            // The min shortens the last batch: 1200 tracks load as 500, 500 and 200.
            for (uint32_t t = at; t < std::min<uint32_t>(tracks, at + kBatchTracks); ++t) {
                bm::TrackRecord record;
                record.path = "/simulated/track" + std::to_string(t) + ".flac";
                record.content_hash = "hash-" + std::to_string(t);
                record.duration_seconds = frames * bm::kHopSeconds;
                // Seeds start at 1, and the query loop relies on the same t + 1 to rebuild a
                // track.
                batch.push_back(bm::prepare_track(record, random_features(t + 1, frames)));
            }
            // Started after the batch is generated, so load_seconds counts only the time in the
            // store, while the clock in all covers both.
            const Clock::time_point load = Clock::now();
            index.add(batch);
            load_seconds += seconds_since(load);
        }
        const bm::StoreStats stats = index.stats();
        std::printf("tracks %llu, postings %llu, %.1f MB\n",
                    static_cast<unsigned long long>(stats.tracks),
                    static_cast<unsigned long long>(stats.postings), stats.bytes / 1e6);
        std::printf("bulk load: %.1f s in the store (%.0f postings/s), %.1f s with generation\n",
                    load_seconds, stats.postings / load_seconds, seconds_since(all));
        // Refreshes the planner's statistics after the bulk load, before any query is timed. The
        // result is ignored, so a failure here does not end the run.
        run_psql(url, "ANALYZE");

        // A fixed seed gives the same sequence of tracks and positions on each run with the same
        // arguments, so figures can be compared.
        std::mt19937 random(12345);
        std::vector<double> times;
        uint32_t found = 0;
        for (uint32_t q = 0; q < queries; ++q) {
            const uint32_t t = random() % tracks;
            // With 180 frames this gives 0 to 169, so the excerpt ends at frame 178 at the latest
            // and stays inside the track.
            const uint32_t first = random() % (frames - kQueryFrames);
            // Built before the clock starts, since regenerating the whole track is not part of an
            // identify.
            const std::vector<bm::Features> phases = excerpt(t + 1, frames, first);
            const Clock::time_point start = Clock::now();
            const std::vector<bm::Match> matches = index.identify(phases, 1);
            times.push_back(seconds_since(start) * 1e3);
            const std::string expected = "/simulated/track" + std::to_string(t) + ".flac";
            // The bool adds 0 or 1, and the emptiness test guards the call to front().
            found += !matches.empty() && matches.front().track.path == expected;
        }
        std::printf(
            "identify (%u queries of %u frames, %u phases): median %.2f ms, p95 %.2f ms, "
            "max %.2f ms; %u of %u found their track\n",
            queries, kQueryFrames, kQueryPhases, percentile(times, 0.5), percentile(times, 0.95),
            percentile(times, 1.0), found, queries);
    } catch (const std::exception& error) {
        // Standard exceptions thrown while opening, loading or querying end up here and become
        // exit status 1, the same as a failed psql reset.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
