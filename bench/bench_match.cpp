// SPDX-License-Identifier: Apache-2.0
// Speed and size of the matching library, through the real module:
//   compare of two 5-minute recordings (the features made once, then timed),
//   index add (fingerprint, features, keys and the SQLite commit; no decoding),
//   index size per hour of audio, identify time per 10 s query, and the
//   content hash's speed (what index add reads every file with first).
// Usage: bench_match MODULE [AUDIO_FILE...]. Without files it synthesises
// music (tests/match/melody_fixture.h); with files it decodes them first.
#include <brivelstone/host/module.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "brivelstone/match/match.h"
#include "match/melody_fixture.h"

namespace bm = brivelstone::match;
using Clock = std::chrono::steady_clock;

namespace {

// Samples are interleaved, so one frame is `channels` consecutive values and pcm.size() counts
// values, not frames: 88200 values at 44100 Hz stereo are 1 second.
struct Recording {
    std::vector<int16_t> pcm;
    uint32_t channels = 1;
    uint32_t rate = 22050;
    double seconds() const { return double(pcm.size()) / channels / rate; }
    // Gives a window into pcm without copying, so the Recording must outlive it and pcm must not
    // be resized meanwhile. Both ends are clipped: a start past the end gives a count of zero, and
    // the default length simply means up to the end. At 22050 Hz, view(7.37, 10) starts at frame
    // 162508 and spans 220500 frames.
    bm::Pcm16 view(double from = 0, double length = 1e9) const {
        const size_t frames = pcm.size() / channels;
        const size_t first = std::min(frames, size_t(from * rate));
        const size_t count = std::min(frames - first, size_t(length * rate));
        return {pcm.data() + first * channels, count, channels, rate};
    }
};

Recording synthesised(double seconds, uint32_t seed) {
    const brivelstone::test::Signal signal = brivelstone::test::melody_signal(seconds, 22050, seed);
    return {brivelstone::test::to_pcm16(signal), 1, 22050};
}

// Returns false only when the file cannot be opened; a file that yields fewer frames than its
// header promises still counts as decoded.
bool decoded(const std::string& path, Recording& out) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    out.channels = static_cast<uint32_t>(info.channels);
    out.rate = static_cast<uint32_t>(info.samplerate);
    out.pcm.resize(static_cast<size_t>(info.frames) * out.channels);
    // The read runs first, into the buffer sized from the header; the resize then trims it to the
    // frames really delivered, so seconds() does not count a silent tail.
    out.pcm.resize(static_cast<size_t>(sf_readf_short(file, out.pcm.data(), info.frames)) *
                   out.channels);
    sf_close(file);
    return true;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. The index is p * n rounded down:
// of 20 values, p = 0.5 picks the 11th smallest; of 3, the middle one. The clamp covers p = 1, but
// `values` must not be empty, because size() - 1 would wrap round.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_match MODULE [AUDIO_FILE...]\n");
        return 2;
    }
    const brivelstone::Module module = brivelstone::Module::load(argv[1]);
    const bm::Fingerprinter fingerprinter(module);
    std::vector<Recording> tracks;
    for (int i = 2; i < argc; ++i) {
        Recording recording;
        // Unreadable and short files are dropped without a message. The 30 s minimum also ensures
        // that each track yields at least one identify query, since the first excerpt ends at
        // 17.37 s.
        if (decoded(argv[i], recording) && recording.seconds() >= 30)
            tracks.push_back(std::move(recording));
    }
    // Also reached when every file named was dropped. Forty tracks of 180 s make 2 hours of audio.
    if (tracks.empty()) {
        for (uint32_t seed = 1; seed <= 40; ++seed)
            tracks.push_back(synthesised(180, seed));
    }

    // Compare: two 5-minute recordings.
    const Recording a = synthesised(300, 101), b = synthesised(300, 101);
    auto start = Clock::now();
    const bm::Features reference = fingerprinter.features(a.view());
    // Both recordings come from the same length and seed, so the query is the reference's melody
    // with its first 1.3 s cut off, and the printed verdict and offset can be judged against that.
    const std::vector<bm::Features> query = fingerprinter.query_phases(b.view(1.3));
    const double features_seconds = since(start);
    std::vector<double> compare_ms;
    bm::Comparison comparison;
    for (int run = 0; run < 20; ++run) {
        start = Clock::now();
        comparison = bm::compare(reference, query);
        compare_ms.push_back(since(start) * 1000);
    }
    std::printf(
        "compare, two 5-minute recordings: %.1f ms median (target < 50 ms); features of "
        "both (1 + %zu phases) %.0f ms; verdict %s at %.2f s\n",
        percentile(compare_ms, 0.5), query.size(), features_seconds * 1000,
        comparison.same ? "same" : "different", comparison.offset_seconds);

    // Index add, on one core.
    const std::string path =
        (std::filesystem::temp_directory_path() / "bench_match_index.db").string();
    // Files left by an interrupted run would put old tracks in the index and distort the sizes.
    // SQLite may keep the -wal and -shm files beside the database, so they go too; removing a file
    // that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
    auto store = bm::open_sqlite_store(path, bm::OpenMode::CreateIfMissing);
    bm::Index index(*store);
    // The empty schema's pages are a fixed cost, not a cost per hour.
    const uint64_t empty_bytes = index.stats().bytes;
    double audio_seconds = 0;
    start = Clock::now();
    std::vector<bm::NewTrack> batch;
    for (size_t i = 0; i < tracks.size(); ++i) {
        bm::TrackRecord record;
        record.path = "track" + std::to_string(i);
        // Nothing is hashed here, so the add time leaves out the content hash, which is timed
        // separately at the end.
        record.content_hash = record.path;
        record.duration_seconds = tracks[i].seconds();
        audio_seconds += record.duration_seconds;
        batch.push_back(bm::prepare_track(record, fingerprinter.features(tracks[i].view())));
        // Adds go in batches of 50, and the last track flushes whatever remains: 120 tracks go as
        // 50, 50 and 20. Without the second condition the remainder would never be indexed and its
        // queries would miss.
        if (batch.size() == 50 || i + 1 == tracks.size()) {
            index.add(batch);
            batch.clear();
        }
    }
    const double add_seconds = since(start);
    const bm::StoreStats stats = index.stats();
    std::printf(
        "index add: %zu tracks, %.2f h in %.2f s: %.0fx real time on one core (target >= "
        "3000x)\n",
        tracks.size(), audio_seconds / 3600, add_seconds, audio_seconds / add_seconds);
    std::printf("index size: %.1f KB per hour of audio (target <= 150 KB/h), %.0f KB in all\n",
                (stats.bytes - empty_bytes) / 1024.0 / (stats.total_seconds / 3600),
                stats.bytes / 1024.0);

    // Identify: 10 s excerpts of the indexed tracks, at offsets off the grid.
    std::vector<double> analyse_ms, identify_ms;
    size_t found = 0, queries = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A 180 s track gives 8 excerpts, from 7.37 s to 169.07 s, so the synthesised set makes
        // 320 queries.
        for (double at = 7.37; at + 10 < tracks[i].seconds(); at += 23.1) {
            start = Clock::now();
            const std::vector<bm::Features> phases =
                fingerprinter.query_phases(tracks[i].view(at, 10));
            analyse_ms.push_back(since(start) * 1000);
            start = Clock::now();
            const std::vector<bm::Match> matches = index.identify(phases, 1);
            identify_ms.push_back(since(start) * 1000);
            ++queries;
            // Relies on the path given to each track when it was added, so the two spellings must
            // stay alike.
            const bool right =
                !matches.empty() && matches[0].track.path == "track" + std::to_string(i);
            found += right;
            if (!right) {
                std::fprintf(stderr, "missed: track %zu at %.2f s: %s\n", i, at,
                             matches.empty() ? "no match" : matches[0].track.path.c_str());
            }
        }
    }
    std::printf(
        "identify, %zu queries of 10 s: %.2f ms median, %.2f ms p95 (features of the 4 "
        "phases: %.2f ms median); %zu found top-1\n",
        queries, percentile(identify_ms, 0.5), percentile(identify_ms, 0.95),
        percentile(analyse_ms, 0.5), found);
    // The store is let go before its files are deleted; `index` was built on it and must not be
    // called from here on.
    store.reset();
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);

    // Content hash: an hour of 44.1 kHz 16-bit stereo, in the 64 KiB pieces
    // files are read in (the digest's correctness is tests/match's concern).
    const size_t hour_bytes = size_t{3600} * 44100 * 2 * 2;
    // One piece is hashed over and over, so the hour's 635 MB never has to be held in memory. That
    // takes 9690 updates, the last of only 61696 bytes.
    std::vector<unsigned char> piece(size_t{1} << 16);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<unsigned char>(i * 131 + 7);
    std::vector<double> hash_seconds;
    std::string digest;
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        bm::ContentHasher hasher;
        for (size_t done = 0; done < hour_bytes; done += piece.size())
            hasher.update(piece.data(), std::min(piece.size(), hour_bytes - done));
        digest = hasher.finish();
        hash_seconds.push_back(since(start));
    }
    std::printf("content hash: %.0f MB/s median (an hour of CD audio in %.2f s), digest %s\n",
                hour_bytes / percentile(hash_seconds, 0.5) / 1e6, percentile(hash_seconds, 0.5),
                digest.c_str());
    // Missed targets and missed queries are only printed; they do not change the exit status.
    return 0;
}
