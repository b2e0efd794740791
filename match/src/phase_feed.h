// SPDX-License-Identifier: Apache-2.0
// The phases of a feature stream and how they are fed: each phase's
// generator takes the stream's pieces from its own start on, in the same
// blocks whichever thread feeds it, so its features are those of a
// generator fed the phase's samples alone. PhaseWorkers feeds them on
// threads of their own, each phase always on the same one, while the
// caller decodes the next piece.
#pragma once

#include <brivelstone/host/generator.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brivelstone::match {

struct PhaseFeed {
    uint32_t phase = 0;
    uint64_t drop_frames = 0;  // input frames this phase leaves out at the start
    Generator generator;
    uint64_t fed_frames = 0;
    bool complete = false;
    uint64_t complete_piece = 0;  // the piece in which the generator completed
    // Once ended (end_phase): the result document, none when the generator
    // made not one frame, and what failed in making it.
    bool ended = false;
    std::optional<std::string> document;
    std::exception_ptr end_failure;
};

// One piece of the stream: `frames` sample frames from stream frame `first`.
struct StreamPiece {
    const int16_t* samples = nullptr;
    size_t frames = 0;
    uint64_t first = 0;
    uint64_t number = 0;  // pieces fed before this one
};

// Feeds what of `piece` lies past the phase's dropped start, unless the
// phase is complete.
void feed_phase(PhaseFeed& phase, const StreamPiece& piece, uint32_t channels);
// Feeds the generator what feed_all still holds and takes its result
// document; a failure is kept for the reader of the result, so that the
// stream's own refusals (too short, silent) still come first.
void end_phase(PhaseFeed& phase);

class PhaseWorkers {
public:
    // Starts min(threads, phases.size()) threads; `phases` must outlive the
    // workers and is touched only by them until wait() returns.
    PhaseWorkers(std::vector<PhaseFeed>& phases, uint32_t channels, uint32_t threads);
    // Stops the threads, abandoning pieces not yet fed.
    ~PhaseWorkers();
    PhaseWorkers(const PhaseWorkers&) = delete;
    PhaseWorkers& operator=(const PhaseWorkers&) = delete;

    // Copies the piece and hands it to every thread; waits while
    // kPiecesInFlight pieces are unfinished. Rethrows a generator's failure.
    void feed(const StreamPiece& piece);
    // Waits until every piece is fed, then ends every phase (end_phase) on
    // its thread, and the threads stop; rethrows a feeding failure.
    void finish();
    // Every phase complete, as far as the threads have got.
    bool complete() const;

private:
    // Pieces held at once: decoding runs ahead of the slowest phase by this
    // many, and no further.
    static constexpr size_t kPiecesInFlight = 4;

    struct HeldPiece {
        std::vector<int16_t> samples;
        StreamPiece piece;
    };

    void run(size_t worker);
    uint64_t slowest() const;  // pieces every thread has fed; the lock held
    void rethrow_failure();    // the lock held

    std::vector<PhaseFeed>& phases_;
    uint32_t channels_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;   // a piece was queued, or stop
    std::condition_variable finished_;  // a thread fed a piece
    std::vector<HeldPiece> held_;       // piece n in slot n % kPiecesInFlight
    uint64_t queued_ = 0;
    std::vector<uint64_t> fed_;  // per thread: pieces it is done with
    size_t complete_phases_ = 0;
    bool ending_ = false;  // no more pieces: end the phases
    size_t ended_threads_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace brivelstone::match
