// SPDX-License-Identifier: Apache-2.0
#include "phase_feed.h"

#include <algorithm>

namespace brivelstone::match {

// Feeds one stream of interleaved 16-bit pieces to several phases on worker threads, each phase
// dropping its own number of leading frames. PhaseWorkers::feed copies a piece into a ring of
// kPiecesInFlight slots and raises queued_; each run loop takes the pieces in order, feeds its own
// phases and raises its count in fed_, which frees slots. finish then has the workers end their
// phases and waits for them. The counts, the flags and the first failure are shared under mutex_.
void feed_phase(PhaseFeed& phase, const StreamPiece& piece, uint32_t channels) {
    if (phase.complete || piece.first + piece.frames <= phase.drop_frames)
        return;
    // A piece from frame 80 with drop_frames at 100 loses its first 20 frames; the return above
    // keeps skip below piece.frames.
    const size_t skip =
        piece.first >= phase.drop_frames ? 0 : static_cast<size_t>(phase.drop_frames - piece.first);
    phase.complete = phase.generator.feed_all(piece.samples + skip * channels,
                                              (piece.frames - skip) * channels * sizeof(int16_t));
    phase.fed_frames += piece.frames - skip;
    if (phase.complete)
        phase.complete_piece = piece.number;
}

void end_phase(PhaseFeed& phase) {
    phase.ended = true;
    if (phase.fed_frames == 0)
        return;
    try {
        if (!phase.complete)
            phase.generator.finish_feeding();
        phase.document = phase.generator.result();
    } catch (...) {
        // Kept with its phase, so the worker's other phases still end; an exception leaving the
        // thread would terminate the process.
        phase.end_failure = std::current_exception();
    }
}

PhaseWorkers::PhaseWorkers(std::vector<PhaseFeed>& phases, uint32_t channels, uint32_t threads)
    : phases_(phases), channels_(channels), held_(kPiecesInFlight) {
    const size_t count = std::clamp<size_t>(threads, 1, std::max<size_t>(phases.size(), 1));
    // Sized before a thread starts, since run takes its stride from it.
    fed_.assign(count, 0);
    threads_.reserve(count);
    try {
        for (size_t worker = 0; worker < count; ++worker)
            threads_.emplace_back([this, worker] { run(worker); });
    } catch (...) {
        // The threads started wait for pieces that will never come.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        arrived_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        throw;
    }
}

PhaseWorkers::~PhaseWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    arrived_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

uint64_t PhaseWorkers::slowest() const {
    return *std::min_element(fed_.begin(), fed_.end());
}

void PhaseWorkers::rethrow_failure() {
    if (failure_)
        std::rethrow_exception(failure_);
}

void PhaseWorkers::feed(const StreamPiece& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The slot is free once the slowest worker has counted the piece held there; a failure ends
    // the wait too.
    finished_.wait(lock, [&] { return failure_ || queued_ - slowest() < kPiecesInFlight; });
    rethrow_failure();
    // No thread reads this slot before queued_ counts it.
    HeldPiece& slot = held_[queued_ % kPiecesInFlight];
    lock.unlock();
    slot.samples.assign(piece.samples, piece.samples + piece.frames * channels_);
    slot.piece = piece;
    // The workers read the slot's copy, so the caller may reuse its buffer after the return.
    slot.piece.samples = slot.samples.data();
    lock.lock();
    ++queued_;
    lock.unlock();
    arrived_.notify_all();
}

void PhaseWorkers::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    ending_ = true;
    arrived_.notify_all();
    finished_.wait(lock, [&] { return ended_threads_ == threads_.size(); });
    rethrow_failure();
}

bool PhaseWorkers::complete() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_phases_ == phases_.size();
}

void PhaseWorkers::run(size_t worker) {
    const size_t workers = fed_.size();
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return stop_ || ending_ || fed_[worker] < queued_; });
        if (stop_)
            return;
        // Without stop_, equal counts get past the wait only when ending_ is set, so queued pieces
        // are fed before the phases end.
        if (fed_[worker] == queued_) {
            // Every piece is fed: the phases end side by side too.
            lock.unlock();
            // With 5 phases and 2 workers, worker 0 has phases 0, 2 and 4, worker 1 has 1 and 3;
            // none is shared, so no lock is held.
            for (size_t i = worker; i < phases_.size(); i += workers)
                end_phase(phases_[i]);
            lock.lock();
            ++ended_threads_;
            lock.unlock();
            finished_.notify_all();
            return;
        }
        const StreamPiece piece = held_[fed_[worker] % kPiecesInFlight].piece;
        const bool failed = failure_ != nullptr;
        lock.unlock();
        size_t completed = 0;
        if (!failed) {
            try {
                for (size_t i = worker; i < phases_.size(); i += workers) {
                    const bool was_complete = phases_[i].complete;
                    feed_phase(phases_[i], piece, channels_);
                    completed += !was_complete && phases_[i].complete ? 1 : 0;
                }
            } catch (...) {
                lock.lock();
                if (!failure_)
                    failure_ = std::current_exception();
                lock.unlock();
            }
        }
        lock.lock();
        complete_phases_ += completed;
        // Counted even after a failure, or this worker would never reach queued_ and finish would
        // wait forever.
        ++fed_[worker];
        lock.unlock();
        finished_.notify_all();
    }
}

}  // namespace brivelstone::match
