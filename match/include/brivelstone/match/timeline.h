// SPDX-License-Identifier: Apache-2.0
// The timeline of a long recording (a radio hour, a mix, a capture of a
// playlist) without holding it: the audio is fed as it is decoded and
// fingerprinted in chunks of chunk_seconds that overlap by
// kChunkOverlapSeconds; each chunk's segments (segments.h) are joined with
// those of the chunk before, and a segment is handed on as soon as no later
// chunk can reach it. What is held is the frames of at most two chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "brivelstone/match/feature_stream.h"
#include "brivelstone/match/fingerprinter.h"
#include "brivelstone/match/index.h"
#include "brivelstone/match/segments.h"

namespace brivelstone {
class Module;
}

namespace brivelstone::match {

// Two windows: a segment that ends or starts where chunks meet is seen
// whole by one of them.
inline constexpr double kChunkOverlapSeconds = 2 * (kWindowFrames * kHopSeconds + 2.0);

// Phases a timeline fingerprints (of kPhaseCount): fingerprinting is nearly
// all of a scan's work, and a track in a long recording gets a window every
// 2 s, so a window missed for lying a little off the index's frame grid is
// made up by its neighbours. Two phases lie 0.13 s apart: on the scan
// benchmark (an hour of ten tracks between unindexed music) phases that far
// apart found every track with both ends within 1 s, as phases half as far
// apart did, at nearly twice the speed.
inline constexpr uint32_t kTimelinePhases = 2;

struct TimelineSettings {
    double chunk_seconds = 300;  // at least twice the overlap
    uint32_t phases = kTimelinePhases;
    SegmentSettings segments;
};

class TimelineScanner {
public:
    using Sink = std::function<void(const Segment&)>;

    // Keeps references: the module and the index must outlive the scanner.
    // `sink` receives the segments in the order of the recording, each once.
    TimelineScanner(const Module& module, Index& index, uint32_t channels, uint32_t sample_rate,
                    Sink sink, TimelineSettings settings = {});
    ~TimelineScanner();

    // Interleaved 16-bit samples in host byte order, whole sample frames.
    void feed(const int16_t* samples, size_t frames);
    // The end of the recording: the last chunks are matched and every
    // segment still held is handed on.
    void finish();
    uint64_t frames_fed() const { return position_; }

private:
    struct Chunk {
        uint64_t first = 0;  // sample frames
        uint64_t end = 0;
        std::vector<FeatureStream> phases;  // spread evenly over a frame step, phase 0 first
    };

    void start_chunk();
    void complete_chunk(Chunk& chunk);
    void take(std::vector<Segment> segments);
    void hand_on_before(double seconds);

    const Module* module_;
    Index* index_;
    uint32_t channels_;
    uint32_t sample_rate_;
    Sink sink_;
    TimelineSettings settings_;
    uint64_t chunk_frames_ = 0;
    uint64_t overlap_frames_ = 0;
    uint64_t position_ = 0;
    uint64_t next_start_ = 0;
    std::vector<Chunk> chunks_;     // in order of start, at most two
    std::vector<Segment> pending_;  // by query start
};

}  // namespace brivelstone::match
