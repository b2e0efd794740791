// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/match/segments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "brivelstone/match/error.h"
#include "brivelstone/match/fingerprinter.h"

namespace brivelstone::match {
namespace {

// Windows of one track whose offsets differ by at most this belong to one
// segment: the phases put one recording's windows within a frame step of
// each other, and a tempo change drifts slowly from window to window.
constexpr double kOffsetToleranceSeconds = 6 * kHopSeconds;
// A frame that falls outside the track is scored this low: a segment never
// reaches past either end of its track.
constexpr double kOutsideTrackScore = -1.0;
// A frame near an end counts for a segment when its gain (see FrameScorer)
// exceeds this share of the median gain of the segment's end window: same
// music gives about 1, unrelated music about 0, and frames that hold both
// fall between. On spliced test music 0.5 let chance likeness of the next
// few seconds stretch an end by 2.4 s; 0.6 keeps every end within 1.2 s.
constexpr double kFrameLevelShare = 0.6;

// One accepted window: its first frame of phase 0 and its best match.
struct WindowMatch {
    uint32_t first = 0;
    TrackId track = 0;
    double offset_seconds = 0;
    double confidence = 0;
};

// Consecutive windows of one track at consistent offsets.
struct Run {
    TrackRecord track;
    std::vector<WindowMatch> windows;
};

// Frames [first, first + count) of a phase, with its start moved to match.
Features slice(const Features& phase, uint32_t first, uint32_t count) {
    Features part;
    part.band_count = phase.band_count;
    part.frame_count = count;
    part.start_seconds = phase.start_seconds + first * kHopSeconds;
    const auto begin = phase.values.begin() + static_cast<ptrdiff_t>(first) * phase.band_count;
    part.values.assign(begin, begin + static_cast<ptrdiff_t>(count) * phase.band_count);
    return part;
}

// The phases of the window from phase-0 frame `first`: each phase's frames
// from the same index on, as many as it has up to a window.
std::vector<Features> window_phases(const std::vector<Features>& phases, uint32_t first,
                                    uint32_t length) {
    std::vector<Features> window;
    for (const Features& phase : phases) {
        if (phase.frame_count <= first)
            break;
        const uint32_t count = std::min(length, phase.frame_count - first);
        if (count < kMinFrames)
            break;
        window.push_back(slice(phase, first, count));
    }
    return window;
}

// One frame of any phase of the query, in the order of their starts: the
// phases together sample the query every eighth of a frame step, which is
// how finely a segment's ends are placed.
struct SubFrame {
    double start = 0;  // seconds into the query
    const float* values = nullptr;
};

std::vector<SubFrame> sub_frames(const std::vector<Features>& phases) {
    std::vector<SubFrame> frames;
    for (const Features& phase : phases) {
        for (uint32_t k = 0; k < phase.frame_count; ++k)
            frames.push_back({phase.start_seconds + k * kHopSeconds, phase.frame(k)});
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const SubFrame& a, const SubFrame& b) { return a.start < b.start; });
    return frames;
}

// The first sub-frame that starts no earlier than phase-0 frame k.
size_t sub_frame_at(const std::vector<SubFrame>& frames, const Features& query, uint32_t k) {
    const double start = query.start_seconds + k * kHopSeconds;
    return static_cast<size_t>(
        std::lower_bound(frames.begin(), frames.end(), start,
                         [](const SubFrame& f, double t) { return f.start < t; }) -
        frames.begin());
}

// Scores the query's frames against a track at one offset. A
// frame's gain is its correlation with the track's frame there (interpolated
// between the two stored frames nearest it) above the median of its
// correlations with frames spread over the rest of the track, both centred
// on the means of an anchor window: music shares so much of its spectral
// shape that unrelated frames correlate well too, but no better at the
// segment's offset than elsewhere. The score is the gain above the level a
// frame of the same music reaches (a share of the anchor's median gain).
class FrameScorer {
public:
    FrameScorer(const Features& query, const Features& reference, double offset_seconds,
                uint32_t anchor_first, uint32_t anchor_count)
        : query_(query),
          reference_(reference),
          offset_seconds_(offset_seconds),
          bands_(query.band_count),
          query_mean_(bands_, 0.0),
          reference_mean_(bands_, 0.0),
          aligned_(bands_, 0.0) {
        uint32_t used = 0;
        const uint32_t end = std::min(query.frame_count, anchor_first + anchor_count);
        for (uint32_t k = anchor_first; k < end; ++k) {
            if (!align(start_of(k)))
                continue;
            const float* q = query.frame(k);
            for (uint32_t b = 0; b < bands_; ++b) {
                query_mean_[b] += q[b];
                reference_mean_[b] += aligned_[b];
            }
            ++used;
        }
        for (uint32_t b = 0; b < bands_ && used > 0; ++b) {
            query_mean_[b] /= used;
            reference_mean_[b] /= used;
        }
        std::vector<double> anchor;
        for (uint32_t k = anchor_first; k < end; ++k) {
            if (const std::optional<double> g = gain({start_of(k), query.frame(k)}))
                anchor.push_back(*g);
        }
        if (!anchor.empty()) {
            const auto middle = anchor.begin() + static_cast<ptrdiff_t>(anchor.size() / 2);
            std::nth_element(anchor.begin(), middle, anchor.end());
            level_ = kFrameLevelShare * std::max(0.0, *middle);
        }
    }

    // How much better a frame fits this track than no track (negative: worse).
    double score(const SubFrame& frame) {
        const std::optional<double> g = gain(frame);
        return g ? *g - level_ : kOutsideTrackScore;
    }

    // True when the query frame starting at `start` lies on the track's last
    // stored frames: a segment cut there ran off the track's frames, which
    // stop up to a frame's length before its audio does.
    bool at_track_end(double start) const {
        return position(start) >= reference_.frame_count - 1.0 - kTrackEndFrames;
    }
    // Seconds into the query where the track's audio ends.
    double track_end_in_query(double track_seconds) const {
        const double end = track_seconds > 0
                               ? track_seconds
                               : reference_.start_seconds + reference_.covered_seconds();
        return end - offset_seconds_;
    }

private:
    // Frames before a track's last stored one that still count as its end.
    static constexpr double kTrackEndFrames = 6;

    double start_of(uint32_t k) const { return query_.start_seconds + k * kHopSeconds; }
    // The track's frame index that a query frame starting at `start` lies on.
    double position(double start) const {
        return (start + offset_seconds_ - reference_.start_seconds) / kHopSeconds;
    }

    // The track's frame aligned with the query frame starting at `start`
    // into aligned_; false when it lies outside the track.
    bool align(double start) {
        const double at = position(start);
        // The stored frames stop up to a step before the track's audio
        // does: a query frame within a step of either end still lies on it.
        const double last = reference_.frame_count - 1.0;
        if (at < -1 || at > last + 1)
            return false;
        const double clamped = std::clamp(at, 0.0, last);
        const auto low = static_cast<uint32_t>(std::floor(clamped));
        const uint32_t high = std::min(low + 1, reference_.frame_count - 1);
        const double share = clamped - low;
        const float* a = reference_.frame(low);
        const float* b = reference_.frame(high);
        for (uint32_t band = 0; band < bands_; ++band)
            aligned_[band] = (1 - share) * a[band] + share * b[band];
        return true;
    }

    // The centred correlation of query frame values `q` with the values at `r`.
    template <typename Value>
    double correlation(const float* q, const Value* r) const {
        double dot = 0, qq = 0, rr = 0;
        for (uint32_t b = 0; b < bands_; ++b) {
            const double x = q[b] - query_mean_[b];
            const double y = r[b] - reference_mean_[b];
            dot += x * y;
            qq += x * x;
            rr += y * y;
        }
        return qq > 0 && rr > 0 ? dot / std::sqrt(qq * rr) : 0.0;
    }

    std::optional<double> gain(const SubFrame& frame) {
        if (!align(frame.start))
            return std::nullopt;
        const double aligned = correlation(frame.values, aligned_.data());
        const double at = position(frame.start);
        baseline_.clear();
        const uint32_t frames = reference_.frame_count;
        const uint32_t samples = std::min(kBaselineFrames, frames);
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t j = static_cast<uint32_t>(uint64_t{i} * frames / samples);
            if (std::fabs(j - at) > kBaselineExclusion)
                baseline_.push_back(correlation(frame.values, reference_.frame(j)));
        }
        if (baseline_.empty())
            return aligned;
        const auto middle = baseline_.begin() + static_cast<ptrdiff_t>(baseline_.size() / 2);
        std::nth_element(baseline_.begin(), middle, baseline_.end());
        // As a share of the way from the baseline to a perfect correlation:
        // passages whose frames all look alike leave less room above it.
        return *middle < 1 ? (aligned - *middle) / (1 - *middle) : 0.0;
    }

    // Frames of the track a frame's baseline is taken from, about, and how
    // near the aligned frame they may not lie (its neighbours are the same
    // music, a frame step apart).
    static constexpr uint32_t kBaselineFrames = 32;
    static constexpr double kBaselineExclusion = 4;

    const Features& query_;
    const Features& reference_;
    double offset_seconds_;  // where the query's start lies in the track
    uint32_t bands_;
    std::vector<double> query_mean_;
    std::vector<double> reference_mean_;
    std::vector<double> aligned_;
    std::vector<double> baseline_;
    double level_ = 0;
};

// The cuts in sub-frames [low, high) between a segment that ends there
// (`left`, if any) and one that starts there (`right`, if any): frames
// [low, first) go to the left one, [first, second) to none, [second, high)
// to the right one, where the sum of their scores is largest (the fewest
// frames to none among equals).
struct Cuts {
    size_t first = 0;
    size_t second = 0;
};
Cuts place_cuts(const std::vector<SubFrame>& frames, FrameScorer* left, FrameScorer* right,
                size_t low, size_t high) {
    constexpr double kNever = -std::numeric_limits<double>::infinity();
    const size_t count = high - low;
    // left_sum[i]: frames [low, low + i) to the left; right_sum[i]: [low + i, high) to the right.
    std::vector<double> left_sum(count + 1, 0.0), right_sum(count + 1, 0.0);
    for (size_t i = 0; i < count; ++i)
        left_sum[i + 1] = left_sum[i] + (left ? left->score(frames[low + i]) : kNever);
    for (size_t i = count; i-- > 0;)
        right_sum[i] = right_sum[i + 1] + (right ? right->score(frames[low + i]) : kNever);
    Cuts best{low, high};
    double best_value = kNever;
    size_t best_left = 0;  // the best first cut at or before the second
    for (size_t second = 0; second <= count; ++second) {
        if (left_sum[second] > left_sum[best_left])
            best_left = second;
        const double value = left_sum[best_left] + right_sum[second];
        if (value > best_value ||
            (value == best_value && second - best_left < best.second - best.first)) {
            best_value = value;
            best = {low + best_left, low + second};
        }
    }
    // Between two segments, frames that fit neither for less than a frame's
    // length hold both recordings (a frame spans three steps): the segments
    // meet in the middle of them.
    if (left != nullptr && right != nullptr && best.second > best.first &&
        frames[best.second].start - frames[best.first].start < kFrameSamples / kAnalysisRate) {
        const double middle = (frames[best.first].start + frames[best.second].start) / 2;
        size_t meet = best.first;
        while (meet < best.second && frames[meet].start < middle)
            ++meet;
        best = {meet, meet};
    }
    return best;
}

// Seconds into the query of a cut before sub-frame c: halfway between the
// centres of the frames either side, the query's start before the first
// and the end of its audio after the last.
double cut_seconds(const std::vector<SubFrame>& frames, const Features& query, size_t c,
                   double query_seconds) {
    constexpr double kHalfFrame = kFrameSamples / kAnalysisRate / 2;
    if (c == 0)
        return query.start_seconds;
    if (c >= frames.size())
        return std::max(query_seconds, frames.back().start + 2 * kHalfFrame);
    return (frames[c - 1].start + frames[c].start) / 2 + kHalfFrame;
}

// The most certain of a run's windows within a window of its first (or
// last): its offset places that end, as a window that only partly holds
// the track may have been placed a little off.
const WindowMatch& anchor_of(const Run& run, uint32_t window, bool at_end) {
    const WindowMatch* best = nullptr;
    for (const WindowMatch& match : run.windows) {
        const bool near = at_end ? match.first + window >= run.windows.back().first
                                 : match.first <= run.windows.front().first + window;
        if (near && (best == nullptr || match.confidence > best->confidence))
            best = &match;
    }
    return *best;
}

std::vector<Run> merged_runs(Index& index, const std::vector<Features>& phases, uint32_t window,
                             uint32_t step, const std::vector<Match>* whole_query) {
    const uint32_t frames = phases.front().frame_count;
    std::vector<uint32_t> firsts;
    for (uint32_t first = 0; first + window < frames; first += step)
        firsts.push_back(first);
    firsts.push_back(frames - window);  // the last window ends with the query
    std::vector<Run> runs;
    for (const uint32_t first : firsts) {
        // A window of the whole query is the whole query: its best match is
        // the first of any answer for it.
        std::vector<Match> found;
        if (first == 0 && window == frames && whole_query != nullptr) {
            if (!whole_query->empty())
                found.push_back(whole_query->front());
        } else {
            found = index.identify(window_phases(phases, first, window), 1);
        }
        if (found.empty())
            continue;
        const Match& best = found.front();
        const WindowMatch match{first, best.track.id, best.offset_seconds, best.confidence};
        if (!runs.empty()) {
            const WindowMatch& last = runs.back().windows.back();
            // Windows of a segment overlap or touch: a gap of unmatched
            // windows longer than one window ends it.
            if (last.track == match.track &&
                std::fabs(last.offset_seconds - match.offset_seconds) <= kOffsetToleranceSeconds &&
                match.first <= last.first + window) {
                runs.back().windows.push_back(match);
                continue;
            }
        }
        runs.push_back({best.track, {match}});
    }
    return runs;
}

// Each run's track, widened once: the runs' scorers refer to them.
std::unordered_map<TrackId, Features> reference_features(Index& index,
                                                         const std::vector<Run>& runs) {
    std::unordered_map<TrackId, Features> references;
    for (const Run& run : runs) {
        if (references.count(run.track.id) == 0) {
            const std::optional<StoredFeatures> stored = index.store().features(run.track.id);
            references[run.track.id] = stored ? widen(*stored) : Features{};
        }
    }
    return references;
}

// A scorer for each end of each run, placed at the end's anchor; none for a
// run whose track was removed since the lookup.
struct RunEnds {
    std::vector<std::optional<FrameScorer>> starts, ends;
    std::vector<const WindowMatch*> start_anchor, end_anchor;
};

RunEnds run_ends(const std::vector<Run>& runs, std::unordered_map<TrackId, Features>& references,
                 const Features& query, uint32_t window) {
    RunEnds run_ends;
    run_ends.starts.resize(runs.size());
    run_ends.ends.resize(runs.size());
    run_ends.start_anchor.resize(runs.size());
    run_ends.end_anchor.resize(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Features& reference = references[runs[i].track.id];
        if (reference.frame_count == 0 || reference.band_count != query.band_count)
            continue;
        const WindowMatch& first = anchor_of(runs[i], window, false);
        const WindowMatch& last = anchor_of(runs[i], window, true);
        run_ends.start_anchor[i] = &first;
        run_ends.end_anchor[i] = &last;
        run_ends.starts[i].emplace(query, reference, first.offset_seconds, first.first, window);
        run_ends.ends[i].emplace(query, reference, last.offset_seconds, last.first, window);
    }
    return run_ends;
}

// Where each run's segment begins and ends, in sub-frames. The middle of a
// run's first and last windows is its own; the frames between one run's
// last middle and the next one's first are shared out.
struct RunCuts {
    std::vector<size_t> begin, end;
};

RunCuts run_cuts(const std::vector<SubFrame>& frames, const Features& query,
                 const std::vector<Run>& runs, RunEnds& run_ends, uint32_t window) {
    const uint32_t half = window / 2;
    RunCuts cut{std::vector<size_t>(runs.size()), std::vector<size_t>(runs.size())};
    std::optional<size_t> previous;
    size_t low = 0;
    for (size_t i = 0; i <= runs.size(); ++i) {
        if (i < runs.size() && !run_ends.starts[i])
            continue;
        const size_t high = i < runs.size()
                                ? sub_frame_at(frames, query, runs[i].windows.front().first + half)
                                : frames.size();
        FrameScorer* left = previous ? &*run_ends.ends[*previous] : nullptr;
        FrameScorer* right = i < runs.size() ? &*run_ends.starts[i] : nullptr;
        const Cuts cuts = place_cuts(frames, left, right, low, std::max(low, high));
        if (previous)
            cut.end[*previous] = cuts.first;
        if (i < runs.size()) {
            cut.begin[i] = cuts.second;
            previous = i;
            low = std::max(low, sub_frame_at(frames, query, runs[i].windows.back().first + half));
        }
    }
    return cut;
}

// Run i's segment, between its cuts.
Segment segment_of_run(size_t i, const std::vector<Run>& runs, RunEnds& run_ends,
                       const RunCuts& cut, const std::vector<SubFrame>& frames,
                       const Features& query, double query_seconds) {
    const Run& run = runs[i];
    Segment segment;
    segment.track = run.track;
    segment.query_start_seconds = cut_seconds(frames, query, cut.begin[i], query_seconds);
    segment.query_end_seconds = cut_seconds(frames, query, cut.end[i], query_seconds);
    FrameScorer& end = *run_ends.ends[i];
    if (cut.end[i] < frames.size() && end.at_track_end(frames[cut.end[i] - 1].start)) {
        // The track's frames ran out, not its audio: the segment lasts
        // to the track's end, unless the next segment or the query ends first.
        double limit = cut_seconds(frames, query, frames.size(), query_seconds);
        for (size_t next = i + 1; next < runs.size(); ++next) {
            if (run_ends.starts[next] && cut.end[next] > cut.begin[next]) {
                limit = cut_seconds(frames, query, cut.begin[next], query_seconds);
                break;
            }
        }
        const double track_end = end.track_end_in_query(run.track.duration_seconds);
        segment.query_end_seconds = std::clamp(track_end, segment.query_end_seconds,
                                               std::max(segment.query_end_seconds, limit));
    }
    double reference_start = segment.query_start_seconds + run_ends.start_anchor[i]->offset_seconds;
    double reference_end = segment.query_end_seconds + run_ends.end_anchor[i]->offset_seconds;
    const double duration = run.track.duration_seconds;
    reference_start = std::max(0.0, reference_start);
    reference_end = std::max(reference_start, reference_end);
    if (duration > 0) {
        reference_start = std::min(reference_start, duration);
        reference_end = std::min(reference_end, duration);
    }
    segment.reference_start_seconds = reference_start;
    segment.reference_end_seconds = reference_end;
    for (const WindowMatch& match : run.windows)
        segment.confidence = std::max(segment.confidence, match.confidence);
    return segment;
}

}  // namespace

std::vector<Segment> find_segments(Index& index, const std::vector<Features>& query_phases,
                                   const SegmentSettings& settings, double query_seconds,
                                   const std::vector<Match>* whole_query) {
    if (query_phases.empty() || query_phases.front().frame_count < kMinFrames) {
        throw MatchError(MatchError::Kind::TooShort,
                         "too short: matching needs " + std::to_string(kMinFrames) + " frames",
                         kMinSeconds);
    }
    const Features& query = query_phases.front();
    const uint32_t window = std::min(kWindowFrames, query.frame_count);
    const uint32_t step = std::max<uint32_t>(1, settings.step_frames);
    const std::vector<Run> runs = merged_runs(index, query_phases, window, step, whole_query);
    if (runs.empty())
        return {};
    std::unordered_map<TrackId, Features> references = reference_features(index, runs);
    RunEnds ends = run_ends(runs, references, query, window);
    const std::vector<SubFrame> frames = sub_frames(query_phases);
    const RunCuts cuts = run_cuts(frames, query, runs, ends, window);
    std::vector<Segment> segments;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (ends.starts[i] && cuts.end[i] > cuts.begin[i])
            segments.push_back(segment_of_run(i, runs, ends, cuts, frames, query, query_seconds));
    }
    return segments;
}

}  // namespace brivelstone::match
