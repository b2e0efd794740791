// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "brivelstone/match/error.h"

namespace brivelstone::match {
namespace {

// Segments of one track from neighbouring chunks are one when their query
// stretches overlap or lie this close, at offsets this close.
constexpr double kJoinGapSeconds = 8 * kHopSeconds;
constexpr double kJoinOffsetSeconds = 6 * kHopSeconds;

double start_offset(const Segment& segment) {
    return segment.reference_start_seconds - segment.query_start_seconds;
}

double end_offset(const Segment& segment) {
    return segment.reference_end_seconds - segment.query_end_seconds;
}

// True when `later` continues `earlier` (which starts no later).
bool continues(const Segment& earlier, const Segment& later) {
    return earlier.track.id == later.track.id &&
           later.query_start_seconds <= earlier.query_end_seconds + kJoinGapSeconds &&
           std::fabs(end_offset(earlier) - start_offset(later)) <= kJoinOffsetSeconds;
}

bool by_start(const Segment& a, const Segment& b) {
    return a.query_start_seconds < b.query_start_seconds;
}

// Moves a segment's start or end in the query, and the track's with it.
void move_start(Segment& segment, double seconds) {
    segment.reference_start_seconds += seconds - segment.query_start_seconds;
    segment.query_start_seconds = seconds;
}

void move_end(Segment& segment, double seconds) {
    segment.reference_end_seconds += seconds - segment.query_end_seconds;
    segment.query_end_seconds = seconds;
}

}  // namespace

TimelineScanner::TimelineScanner(const Module& module, Index& index, uint32_t channels,
                                 uint32_t sample_rate, Sink sink, TimelineSettings settings)
    : module_(&module),
      index_(&index),
      channels_(channels),
      sample_rate_(sample_rate),
      sink_(std::move(sink)),
      settings_(settings) {
    if (channels == 0 || sample_rate == 0)
        throw MatchError(MatchError::Kind::BadRawBlock, "no audio format given");
    const double chunk_seconds = std::max(settings_.chunk_seconds, 2 * kChunkOverlapSeconds);
    chunk_frames_ = static_cast<uint64_t>(std::llround(chunk_seconds * sample_rate));
    overlap_frames_ = static_cast<uint64_t>(std::llround(kChunkOverlapSeconds * sample_rate));
}

TimelineScanner::~TimelineScanner() = default;

void TimelineScanner::start_chunk() {
    // Fewer phases than kPhaseCount are spread evenly over the frame step
    // (0 and 2 of four for two), so no offset lies far from one of them.
    const uint32_t count = std::clamp<uint32_t>(settings_.phases, 1, kPhaseCount);
    Chunk chunk{position_, position_ + chunk_frames_ + overlap_frames_, {}};
    for (uint32_t i = 0; i < count; ++i)
        chunk.phases.emplace_back(*module_, channels_, sample_rate_, i * kPhaseCount / count, 1);
    chunks_.push_back(std::move(chunk));
    next_start_ = position_ + chunk_frames_;
}

void TimelineScanner::feed(const int16_t* samples, size_t frames) {
    while (frames > 0) {
        if (chunks_.empty() || position_ == next_start_)
            start_chunk();
        uint64_t piece = std::min<uint64_t>(frames, next_start_ - position_);
        for (const Chunk& chunk : chunks_)
            piece = std::min(piece, chunk.end - position_);
        for (Chunk& chunk : chunks_) {
            for (FeatureStream& phase : chunk.phases)
                phase.feed(samples, static_cast<size_t>(piece));
        }
        samples += piece * channels_;
        frames -= static_cast<size_t>(piece);
        position_ += piece;
        while (!chunks_.empty() && chunks_.front().end == position_) {
            complete_chunk(chunks_.front());
            chunks_.erase(chunks_.begin());
        }
    }
}

void TimelineScanner::finish() {
    for (Chunk& chunk : chunks_)
        complete_chunk(chunk);
    chunks_.clear();
    hand_on_before(std::numeric_limits<double>::infinity());
}

void TimelineScanner::complete_chunk(Chunk& chunk) {
    std::vector<Features> phases;
    for (FeatureStream& stream : chunk.phases) {
        try {
            std::vector<Features> phase = stream.finish();
            phases.push_back(std::move(phase.front()));
        } catch (const MatchError& error) {
            // Silence, or the short tail of the recording: phase 0 gives the
            // chunk no segment, a later phase leaves the chunk fewer phases.
            if (error.kind() != MatchError::Kind::Silent &&
                error.kind() != MatchError::Kind::TooShort)
                throw;
            if (phases.empty())
                break;
        }
    }
    const double chunk_start = static_cast<double>(chunk.first) / sample_rate_;
    for (Features& phase : phases)
        phase.start_seconds += chunk_start;
    if (!phases.empty()) {
        const uint64_t fed = chunk.phases.front().frames();
        take(find_segments(*index_, phases, settings_.segments,
                           chunk_start + static_cast<double>(fed) / sample_rate_));
    }
    // Later chunks start at or after the next one's start: nothing before
    // it can change any more.
    const uint64_t next = chunks_.size() > 1 ? chunks_[1].first : next_start_;
    hand_on_before(static_cast<double>(next) / sample_rate_ - kJoinGapSeconds);
}

void TimelineScanner::take(std::vector<Segment> segments) {
    for (Segment& segment : segments)
        pending_.push_back(std::move(segment));
    std::stable_sort(pending_.begin(), pending_.end(), by_start);
    // Joins the pieces of one stretch that two chunks saw.
    std::vector<Segment> joined;
    for (Segment& segment : pending_) {
        bool merged = false;
        for (Segment& earlier : joined) {
            if (!continues(earlier, segment))
                continue;
            if (segment.query_end_seconds > earlier.query_end_seconds) {
                earlier.query_end_seconds = segment.query_end_seconds;
                earlier.reference_end_seconds = segment.reference_end_seconds;
            }
            earlier.confidence = std::max(earlier.confidence, segment.confidence);
            merged = true;
            break;
        }
        if (!merged)
            joined.push_back(std::move(segment));
    }
    // Where the chunks disagree at a meeting point, two tracks' stretches
    // may overlap: one that lies within the other gives way, else they meet
    // halfway.
    std::vector<Segment> resolved;
    for (Segment& segment : joined) {
        if (!resolved.empty()) {
            Segment& earlier = resolved.back();
            if (segment.query_end_seconds <= earlier.query_end_seconds)
                continue;
            if (segment.query_start_seconds < earlier.query_end_seconds) {
                const double middle = (segment.query_start_seconds + earlier.query_end_seconds) / 2;
                move_end(earlier, middle);
                move_start(segment, middle);
            }
        }
        resolved.push_back(std::move(segment));
    }
    pending_ = std::move(resolved);
}

void TimelineScanner::hand_on_before(double seconds) {
    size_t done = 0;
    while (done < pending_.size() && pending_[done].query_end_seconds < seconds)
        sink_(pending_[done++]);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(done));
}

}  // namespace brivelstone::match
