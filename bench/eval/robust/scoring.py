# SPDX-License-Identifier: Apache-2.0
"""Scoring of the robustness evaluation: what a matcher answered (its
detections) against what a query holds (its parts, from the manifest).

A detection is one (track, where) a matcher accepted: with a query span when
the matcher reports segments (identify's `segments`, scan's timeline, the
peers' merged windows), or only the offset of the query's start in the track
(identify's `matches`). Scoring takes whichever it is given: segments are held
to their spans, a best match only to its track and offset.
"""
import dataclasses
import math

# How far a detection's placement in the track may be from the truth (s):
# the peers' item and frame grids and a 3 % speed change over 20 s stay inside.
OFFSET_TOLERANCE = 1.5
# Segments find a part when between them they cover this share of it.
COVER_SHARE = 0.5
# Segment ends "within 1 s of the truth".
BOUNDARY_TOLERANCE = 1.0
# Half a mix's crossfade: a segment end this near the middle lies inside it.
CROSSFADE_HALF = 2.5


@dataclasses.dataclass
class Detection:
    track: str
    score: float = 0.0
    offset: float = None  # where the query's start lies in the track (s)
    start: float = None  # the query span it covers (s), when known
    end: float = None
    ref_start: float = None  # where `start` lies in the track (s)

    @property
    def has_span(self):
        return self.start is not None and self.end is not None


@dataclasses.dataclass
class Part:
    track: str  # None: not indexed
    start: float
    end: float
    ref_start: float
    rate: float = 1.0
    source_track: str = None

    @classmethod
    def of(cls, record):
        return cls(record["track"], record["start"], record["end"], record["ref_start"],
                   record.get("rate", 1.0), record.get("source_track"))


def _first(record, names):
    for name in names:
        if name in record and record[name] is not None:
            return record[name]
    return None


QUERY_START = ("query_start_seconds", "query_start", "start_seconds", "start")
QUERY_END = ("query_end_seconds", "query_end", "end_seconds", "end")
REF_START = ("reference_start_seconds", "reference_start", "track_start_seconds", "track_start",
             "ref_start_seconds", "ref_start")
TRACK_ID = ("id", "reference_id", "track_id")


def segment_detection(segment, track_of_id):
    """A Detection from one segment object (its reference may be nested)."""
    flat = dict(segment)
    for nested in ("reference", "track"):
        if isinstance(segment.get(nested), dict):
            for key, value in segment[nested].items():
                flat.setdefault(key, value)
                flat.setdefault(f"reference_{key}", value)
    ident = _first(flat, TRACK_ID)
    start, end = _first(flat, QUERY_START), _first(flat, QUERY_END)
    if ident is None or start is None or end is None:
        raise ValueError(f"a segment without its reference id or query span: {segment}")
    ref_start = _first(flat, REF_START)
    return Detection(track_of_id(ident), float(flat.get("confidence", 0.0)), start=float(start),
                     end=float(end), ref_start=None if ref_start is None else float(ref_start))


def detections_of_answer(answer, track_of_id, prefer_segments):
    """The detections in one JSON answer of identify or scan: its segments
    when it has them and `prefer_segments`, otherwise its matches."""
    if prefer_segments and isinstance(answer.get("segments"), list):
        return [segment_detection(s, track_of_id) for s in answer["segments"]]
    return [Detection(track_of_id(m["id"]), float(m.get("confidence", 0.0)),
                      offset=float(m["offset_seconds"])) for m in answer.get("matches", [])]


def detections_of_single(answer, track_of_id):
    """The detections of an answer to a query of one recording: its matches,
    best first, then its segments, longest first (an answer may name a track
    by a segment only)."""
    matches = detections_of_answer(answer, track_of_id, prefer_segments=False)
    segments = [segment_detection(s, track_of_id) for s in answer.get("segments") or []]
    segments.sort(key=lambda d: d.start - d.end)
    return matches + segments


def has_segments(answer):
    return isinstance(answer.get("segments"), list)


def placed_right(detection, part):
    """Whether `detection` gives `part`'s track where the part has it (for a
    segment: over some of the part's span)."""
    if part.track is None or detection.track != part.track:
        return False
    if detection.has_span:
        if overlap_of(detection, part) <= 0:
            return False
        if detection.ref_start is None:
            return True
        # Where the segment puts the part's track at a moment both cover.
        moment = max(detection.start, part.start)
        said = detection.ref_start + (moment - detection.start) * part.rate
        truth = part.ref_start + (moment - part.start) * part.rate
        return abs(said - truth) <= OFFSET_TOLERANCE
    if detection.offset is None:
        return True
    # The query's start in the track, as the part would put it.
    truth = part.ref_start - part.start * part.rate
    return abs(detection.offset - truth) <= OFFSET_TOLERANCE


def overlap_of(detection, part):
    return min(detection.end, part.end) - max(detection.start, part.start)


def covers(detection, part):
    """Whether `detection` alone finds `part`: placed right and, for a
    segment, over at least COVER_SHARE of it."""
    if not placed_right(detection, part):
        return False
    return not detection.has_span or overlap_of(detection, part) >= COVER_SHARE * (part.end - part.start)


def found_by(detections, part):
    """The detections that find `part` together: placed right, and their
    segments covering COVER_SHARE of it between them (a best match alone)."""
    placed = [d for d in detections if placed_right(d, part)]
    if any(not d.has_span for d in placed):
        return placed
    covered = sum(overlap_of(d, part) for d in placed)
    return placed if covered >= COVER_SHARE * (part.end - part.start) else []


def is_false(detection, parts, shared):
    """A false accept: a track the query does not hold (nor shares material
    with), or a segment mostly over stretches that are not of its track."""
    tracks = {p.track for p in parts if p.track is not None}
    if detection.track in shared and detection.track not in tracks:
        return False
    if detection.track not in tracks:
        return True
    if not detection.has_span:
        return False
    own = sum(max(0.0, min(detection.end, p.end) - max(detection.start, p.start))
              for p in parts if p.track == detection.track)
    return own < COVER_SHARE * (detection.end - detection.start)


def is_shared_only(detection, parts, shared):
    tracks = {p.track for p in parts if p.track is not None}
    return detection.track in shared and detection.track not in tracks


@dataclasses.dataclass
class Outcome:
    """One query's result: for single-part queries `correct` is the first
    detection being its track; for several parts, how many were found."""
    correct: bool = False
    false_accepts: int = 0
    shared_accepts: int = 0
    parts_found: int = 0
    parts_total: int = 0
    boundary_errors: list = dataclasses.field(default_factory=list)
    false_seconds: float = 0.0


def score_single(detections, part, shared):
    """An excerpt or a stranger: correct when the first accepted detection is
    its track; every accepted detection of an unrelated track is a false accept."""
    outcome = Outcome(parts_total=1 if part.track else 0)
    if part.track and detections and detections[0].track == part.track:
        outcome.correct = True
        outcome.parts_found = 1
    for detection in detections:
        if detection.track == part.track:
            continue
        if detection.track in shared:
            outcome.shared_accepts += 1
        else:
            outcome.false_accepts += 1
    return outcome


def score_parts(detections, parts, shared):
    """A splice or a mix: each indexed part found by some detection; false
    accepts and, for segments, how far the found parts' ends are from the truth
    (the ends of the query excepted)."""
    indexed = [p for p in parts if p.track is not None]
    outcome = Outcome(parts_total=len(indexed))
    query_start = min(p.start for p in parts)
    query_end = max(p.end for p in parts)
    for part in indexed:
        found = found_by(detections, part)
        if not found:
            continue
        outcome.parts_found += 1
        spans = [d for d in found if d.has_span]
        if spans:
            # The ends of what was found: of its first and its last segment.
            if not math.isclose(part.start, query_start):
                outcome.boundary_errors.append(abs(min(d.start for d in spans) - part.start))
            if not math.isclose(part.end, query_end):
                outcome.boundary_errors.append(abs(max(d.end for d in spans) - part.end))
    for detection in detections:
        if is_shared_only(detection, parts, shared):
            outcome.shared_accepts += 1
        elif is_false(detection, parts, shared):
            outcome.false_accepts += 1
            if detection.has_span:
                outcome.false_seconds += detection.end - detection.start
    outcome.correct = outcome.parts_found == outcome.parts_total and outcome.false_accepts == 0
    return outcome


def merge_windows(windows, hop, tolerance=OFFSET_TOLERANCE):
    """Segments from per-window detections (each with start, end and offset of
    the window's start in the track): neighbouring windows of one track whose
    placements agree join into one segment."""
    segments = []
    for window in sorted(windows, key=lambda d: d.start):
        placed = window.offset
        last = segments[-1] if segments else None
        if (last is not None and last.track == window.track
                and window.start - last.end <= hop + 1e-6
                and abs((last.ref_start + (window.start - last.start)) - placed) <= tolerance):
            last.end = max(last.end, window.end)
            last.score = max(last.score, window.score)
            continue
        segments.append(Detection(window.track, window.score, start=window.start, end=window.end,
                                  ref_start=placed))
    return segments


def fit_threshold(wrong_scores, higher_is_better, gap):
    """The least strict threshold that accepts none of `wrong_scores` (the
    best unrelated score of each fit query), `gap` beyond the worst of them."""
    if not wrong_scores:
        return -math.inf if higher_is_better else math.inf
    if higher_is_better:
        return max(wrong_scores) + gap
    return min(wrong_scores) - gap


def length_class(length, classes):
    """The excerpt length whose threshold a query of `length` seconds uses."""
    fitting = [c for c in classes if c <= length + 1e-6]
    return max(fitting) if fitting else min(classes)
