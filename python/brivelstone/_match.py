# SPDX-License-Identifier: Apache-2.0
"""Comparing recordings and an index of them, over the matching library."""

from __future__ import annotations

import os
import warnings
from concurrent.futures import ThreadPoolExecutor, as_completed
from dataclasses import dataclass, field
from typing import (Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple,
                    Union)

import numpy as np

from . import _brivelstone
from ._cores import usable_cores
from ._errors import BrivelstoneError
from ._fingerprint import (Module, PathLike, _about_file, _as_frames, _check_rate,
                           _file_object_name, _file_object_path, _is_file_object, _module,
                           _path_bytes)
from ._results import Fingerprint

__all__ = ["Comparison", "Track", "Match", "AddOutcome", "IndexStats", "compare", "Index"]

# A recording: a file, (samples, sample_rate), or a fingerprint that holds a
# Raw block made with FRAME_COUNT 0.
Recording = Union[PathLike, Tuple[np.ndarray, int], Fingerprint]


@dataclass(frozen=True)
class Comparison:
    """How two recordings compare.

    ``same`` is the verdict (``confidence`` at least 0.5); ``offset_seconds``
    is where the second recording's start lies in the first (negative when it
    starts before it); ``distance`` is 0 for identical frames and about 1 for
    unrelated ones; ``ratio`` is the best distance over the median distance
    of all offsets, on which the verdict rests.
    """

    same: bool
    offset_seconds: float
    distance: float
    overlap_seconds: float
    overlap_frames: int
    ratio: float
    confidence: float
    phase: int


@dataclass(frozen=True)
class Track:
    """A recording in an index: a stable id, its path, content hash, duration, metadata."""

    id: int
    path: str
    content_hash: str
    duration_seconds: float
    metadata: Dict[str, str] = field(default_factory=dict)

    @classmethod
    def _from(cls, fields: Mapping[str, Any]) -> "Track":
        return cls(id=fields["id"], path=fields["path"], content_hash=fields["content_hash"],
                   duration_seconds=fields["duration_seconds"],
                   metadata=dict(fields["metadata"]))


# A track as get(), remove() and `in` take it.
TrackKey = Union[int, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", Track]


@dataclass(frozen=True)
class Match:
    """One track that a query matched: where the query lies in it, and how sure."""

    track: Track
    offset_seconds: float
    distance: float
    overlap_seconds: float
    ratio: float
    confidence: float


@dataclass(frozen=True)
class AddOutcome:
    """``result`` is "added", "replaced" (the path held other content), "unchanged" or
    "moved" (the file's content was stored under a path whose file is gone: that track,
    its id and metadata, now stands under the file's path)."""

    result: str
    id: int


@dataclass(frozen=True)
class IndexStats:
    """The size and make-up of an index.

    ``tracks`` stored, with ``frames`` of features in all lasting
    ``total_seconds``; ``postings`` entries of the lookup table; ``bytes``
    the store takes (the file, or the server's tables); ``schema_version``
    of the stored layout; ``band_count`` of the features most tracks hold
    (0 while empty); ``unusable_tracks`` that matching skips (a damaged
    row, another band count than the index's, fewer frames than a
    comparison needs).
    """

    tracks: int
    frames: int
    total_seconds: float
    postings: int
    bytes: int
    schema_version: int
    band_count: int
    unusable_tracks: int


# Longer than any recording, and small enough that the seconds times any
# sample rate stay exact as a count of frames (the program's bound).
MAX_CUT_SECONDS = 1e7


def _cut_seconds(start: Any, duration: Any) -> Tuple[float, Optional[float]]:
    """``start`` and ``duration`` checked as the program checks --start and --duration."""
    def seconds(value: Any, name: str, zero_allowed: bool) -> float:
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer,
                                                             np.floating)):
            raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
        value = float(value)
        low_ok = value >= 0 if zero_allowed else value > 0
        if not (low_ok and value <= MAX_CUT_SECONDS):
            bound = "at least 0" if zero_allowed else "above 0"
            raise ValueError(f"{name} must be {bound} and at most {MAX_CUT_SECONDS:g} seconds, "
                             f"not {value!r}")
        return value

    return (seconds(start, "start", True),
            None if duration is None else seconds(duration, "duration", False))


ONE_PHASE_WARNING = (
    "a Raw fingerprint as a query holds one phase of the analysis grid, where a file or "
    "samples give all 4: a clip that starts between a track's frames may be missed; give the "
    "file, a file object or (samples, sample_rate) for the whole search")

# What identify's progress callable is told: seconds of the query read so
# far, and how many it holds (None when unknown, as for a pipe).
ReadProgress = Callable[[float, Optional[float]], Any]
# What add_all's is told: recordings fingerprinted so far, and how many there are.
BatchProgress = Callable[[int, int], Any]


def _checked_progress(progress: Any) -> Any:
    if progress is not None and not callable(progress):
        raise TypeError("progress must be a callable or None, not " + type(progress).__name__)
    return progress


# The settings the matcher fingerprints with (its own frame grid and bands,
# not the module's defaults); a Raw fingerprint made with them compares as
# the audio it was made from.
MATCHING_SETTINGS = dict(_brivelstone.matching_settings())
# The analysis rate those settings assume: the module's default.
_MATCHING_RATE = 11025


def _made_for_matching(fingerprint: Fingerprint) -> bool:
    settings = fingerprint.settings
    try:
        numbers = {key: [float(v) for v in settings[key].split()]
                   for key in ("LOG2_FRAME_SAMPLES", "FRAME_SAMPLE_OFFSET", "FREQ_BAND_LIST",
                               "SAMPLE_RATE")}
    except (KeyError, ValueError):
        return False
    wanted = {key: [float(v) for v in MATCHING_SETTINGS[key].split()]
              for key in ("LOG2_FRAME_SAMPLES", "FRAME_SAMPLE_OFFSET", "FREQ_BAND_LIST")}
    wanted["SAMPLE_RATE"] = [float(_MATCHING_RATE)]
    # The document writes each band edge with six significant digits.
    return all(len(numbers[key]) == len(values) and
               all(abs(a - b) <= 1e-3 * max(1.0, abs(b)) for a, b in zip(numbers[key], values))
               for key, values in wanted.items())


def _features(recording: Recording, query: bool, module: Optional[Module], start: float = 0,
              duration: Optional[float] = None, progress: Optional[ReadProgress] = None):
    features = _features_made(recording, query, module, start, duration, progress)
    if progress is not None and not isinstance(recording, (str, bytes, os.PathLike)) \
            and not _is_file_object(recording):
        # Held in memory: made at once.
        progress(features.duration_seconds, features.duration_seconds)
    return features


def _features_made(recording: Recording, query: bool, module: Optional[Module], start: float,
                   duration: Optional[float], progress: Optional[ReadProgress]):
    cut = start != 0 or duration is not None
    if isinstance(recording, Fingerprint):
        if recording.raw is None:
            raise ValueError("a Traditional fingerprint's 30 values summarise its first frames "
                             "with no time in them, so compare() cannot align it: "
                             "a.distance(b) tells how far two lie apart; for compare(), make "
                             "them with raw=True, settings=brivelstone.MATCHING_SETTINGS, or "
                             "give the files")
        if not _made_for_matching(recording):
            raise ValueError("a fingerprint compares only when it holds the Raw block of the "
                             "matcher's frames and bands: make it with raw=True, "
                             "settings=brivelstone.MATCHING_SETTINGS")
        if cut:
            raise ValueError("start and duration cut audio; a fingerprint is already made: "
                             "give the file or the samples")
        if query:
            # A file or samples are analysed at four phases of the frame
            # grid; a Raw block holds the one it was made at.
            warnings.warn(ONE_PHASE_WARNING, UserWarning, stacklevel=4)
        return _brivelstone.features_of_raw_block(recording.raw)
    if isinstance(recording, tuple):
        if len(recording) != 2:
            raise ValueError("a recording in memory is (samples, sample_rate)")
        samples, rate = recording
        rate = _check_rate(rate)
        frames = _as_frames(samples)
        if cut:
            # Rounded as the program rounds a cut.
            first = int(round(start * rate))
            end = None if duration is None else first + int(round(duration * rate))
            frames = np.ascontiguousarray(frames[first:end])
        return _brivelstone.features_of_samples(_module(module), frames, rate, query)
    if isinstance(recording, np.ndarray):
        raise ValueError("samples need their rate: pass (samples, sample_rate)")
    if _is_file_object(recording):
        if not query:
            raise ValueError("a file object serves as a query (identify, compare's second "
                             "recording): an index keeps files by path")
        with _about_file(_file_object_name(recording)), \
                _file_object_path(recording) as piped:
            return _brivelstone.features_of_file(_module(module), piped, query, start, duration,
                                                 progress)
    with _about_file(recording):
        return _brivelstone.features_of_file(_module(module), _path_bytes(recording), query,
                                             start, duration, progress)


def compare(a: Recording, b: Recording, *, start: float = 0, duration: Optional[float] = None,
            module: Optional[Module] = None) -> Comparison:
    """Compares two recordings: are they the same music, and where does b lie in a?

    Each is a file, ``(samples, sample_rate)`` or a fingerprint with a Raw
    block made with MATCHING_SETTINGS (two results compare as two files do); ``b`` may
    also be a binary file object. ``b`` is tried at four phases of the
    analysis grid, so it may be an excerpt cut anywhere (a Raw fingerprint
    as ``b`` holds one phase: a UserWarning says so); ``start`` and
    ``duration`` (seconds) cut ``b`` as the program's --start and
    --duration do. The GIL is released while decoding and matching.
    Raises TooShortError (matching needs about 8 s of signal),
    NoSignalError (a TooShortError and a MatchError, ``detail``
    "no_signal") for silence. ``brivelstone.plot.comparison`` draws the
    distance over every offset.
    """
    cut = _cut_seconds(start, duration)
    reference = _features(a, False, module)
    query = _features(b, True, module, *cut)
    return Comparison(**_brivelstone.compare(reference, query))


def _store_location(path_or_url: PathLike) -> str:
    """A PostgreSQL URL as it is, an SQLite file's path (or sqlite:///PATH) as a path."""
    text = os.fsdecode(_path_bytes(path_or_url))
    scheme, colon, rest = text.partition(":")
    # A URL's scheme is case-insensitive.
    if colon and rest.startswith("//") and scheme.lower() not in ("postgresql", "postgres",
                                                                  "sqlite"):
        raise ValueError(f"no store for '{scheme}://': give an SQLite file's path, "
                         "sqlite:///PATH or a postgresql:// URL")
    if scheme.lower() == "sqlite" and colon:
        return rest[2:] if rest.startswith("//") else rest
    return text


class Index:
    """An index of recordings: an SQLite file (or ":memory:"), or a PostgreSQL
    server named by a postgresql:// URL or a key=value connection string
    ("host=db.example dbname=music"). On a server, a call that meets a
    passing failure (the server restarting, a lost connection, a deadlock)
    runs its transaction again on a new connection, for up to
    BRIVELSTONE_PG_RETRY_SECONDS (5 s by default) in all.

    ::

        with brivelstone.Index("library.db") as index:
            index.add("song.flac", metadata={"artist": "someone"})
            for match in index.identify("clip.wav"):
                print(match.track.path, match.offset_seconds, match.confidence)

    ``mode`` is "c" (create when missing), "w" (must exist) or "r" (read
    only). One index serves several threads; the GIL is released while
    decoding, fingerprinting and matching, and store calls take turns.
    """

    def __init__(self, path_or_url: PathLike, *, mode: str = "c",
                 module: Optional[Module] = None) -> None:
        self._module = module
        self._closed = True
        location = _store_location(path_or_url)
        # Shown in messages and warnings: a server's password left out.
        self._printable = _brivelstone.printable_location(location)
        with _about_file(self._printable):
            self._handle = _brivelstone.IndexHandle(location, mode)
        self._closed = False

    def __enter__(self) -> "Index":
        """The index itself, closed when the block ends."""
        return self

    def __exit__(self, *exception: Any) -> None:
        """Closes the index, whether the block ended in an exception or not."""
        self.close()

    def close(self) -> None:
        """Closes the store; later calls raise ValueError."""
        self._closed = True
        self._handle.close()

    def __del__(self) -> None:
        if not getattr(self, "_closed", True):
            warnings.warn(f"unclosed brivelstone.Index {self._printable!r}", ResourceWarning,
                          stacklevel=2, source=self)
            self.close()

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<brivelstone.Index {self._printable!r} ({state})>"

    def __bool__(self) -> bool:
        """Always true, empty or not (as a file is): ``len(index)`` counts tracks."""
        return True

    def _find(self, track: Union[int, str, bytes, "os.PathLike[Any]", Track]
              ) -> Optional[Dict[str, Any]]:
        """The stored fields of a track given by id, by Track, by the name it
        was stored under, or by a file's path as add() stores it."""
        if isinstance(track, Track):
            track = track.id
        if isinstance(track, bool):
            raise TypeError("a track is an id, a Track or a path, not a bool")
        if isinstance(track, (int, np.integer)):
            return self._handle.find(int(track))
        if not isinstance(track, (str, bytes, os.PathLike)):
            raise TypeError("a track is an id, a Track or a path (str, bytes or os.PathLike), "
                            "not " + type(track).__name__)
        name = os.fsdecode(track)
        # The name exactly as stored first (a name= given to a recording in
        # memory; an older index may even hold a NUL in one), then the file
        # as add() would store it.
        fields = self._handle.find_path(name)
        if fields is None and "\0" not in name:
            fields = self._handle.find_file(os.fsencode(name))
        return fields

    def _prepared(self, recording: Recording, name: Optional[PathLike],
                  metadata: Optional[Mapping[str, str]], tags: bool):
        if _is_file_object(recording):
            raise ValueError("an index keeps files by path: add the file's path, or its samples "
                             "as (samples, sample_rate) with name=")
        in_memory = isinstance(recording, (tuple, Fingerprint))
        if name is not None:
            name = os.fsdecode(_path_bytes(name))
        elif in_memory:
            raise ValueError("a recording in memory needs a name= to be stored under")
        pairs = [(str(key), str(value)) for key, value in (metadata or {}).items()]
        # An index cannot keep a NUL (PostgreSQL's text would end there, and
        # "x\0evil" would replace the track "x"): refused before any decoding.
        if name is not None and "\0" in name:
            raise ValueError("a track's name holds a NUL byte, which an index cannot store")
        if any("\0" in key or "\0" in value for key, value in pairs):
            raise ValueError("metadata holds a NUL byte, which an index cannot store")
        if not in_memory and os.path.isfile(recording):  # type: ignore[arg-type]
            # The index decides by the file's bytes, without decoding it:
            # unchanged, moved (its track's old file gone), or to be analysed
            # under the name it gives (the program's, links followed).
            admitted, outcome = self._handle.admit(_path_bytes(recording),  # type: ignore
                                                   name)
            if outcome is not None:
                return AddOutcome(*outcome)
            name = os.fsdecode(admitted)
        elif name is None:
            # A stream is read once: named as the program names a file.
            path = _path_bytes(recording)  # type: ignore[arg-type]
            stored = self._handle.find_file(path)
            name = (stored["path"] if stored is not None
                    else os.fsdecode(_brivelstone.index_path_of(path)))
        features = _features(recording, False, self._module)
        if tags:
            pairs = _brivelstone.with_tags(pairs, features)
        return (name, features.content_hash, features.duration_seconds, pairs, features)

    def add(self, recording: Recording, *, name: Optional[PathLike] = None,
            metadata: Optional[Mapping[str, str]] = None, tags: bool = True) -> AddOutcome:
        """Adds a recording under ``name`` (by default a file's path as the
        program stores it: absolute, links followed).

        A file's tags (title, artist, album) and its duration are stored as
        metadata too, as ``brivelstone index add`` stores them, unless
        ``tags`` is false; a key of ``metadata`` wins over a tag.

        Re-adding an unchanged file does nothing; a changed one replaces the
        track, which keeps its id; a moved or renamed one takes its track
        (same id and metadata) when nothing is left at the old path.
        """
        prepared = self._prepared(recording, name, metadata, tags)
        if isinstance(prepared, AddOutcome):
            return prepared
        result, track_id = self._handle.add([prepared])[0]
        return AddOutcome(result, track_id)

    def add_all(self, recordings: Sequence[Recording], *, jobs: Optional[int] = None,
                progress: Optional[BatchProgress] = None, tags: bool = True
                ) -> List[Union[AddOutcome, Exception]]:
        """Adds many files in one batch, fingerprinted by ``jobs`` threads,
        with their tags and durations as add() stores them (unless ``tags``
        is false).

        The answer has one entry per recording, in order: its AddOutcome, or
        the exception that kept it out (the others are added all the same).
        ``progress(done, total)`` is called in the calling thread as each
        recording is fingerprinted (or found unchanged or unusable); what
        it raises stops the batch before anything is added.
        """
        progress = _checked_progress(progress)

        def prepare(recording):
            try:
                return self._prepared(recording, None, None, tags)
            except (ValueError, OSError, BrivelstoneError) as error:
                return error

        recordings = list(recordings)
        pool = ThreadPoolExecutor(max_workers=jobs or usable_cores())
        try:
            futures = [pool.submit(prepare, recording) for recording in recordings]
            if progress is not None:
                for done, _ in enumerate(as_completed(futures), start=1):
                    progress(done, len(futures))
            prepared = [future.result() for future in futures]
        finally:
            # A progress callable that raised leaves no work running.
            pool.shutdown(wait=True, cancel_futures=True)
        batch = [item for item in prepared if isinstance(item, tuple)]
        outcomes = iter(self._handle.add(batch)) if batch else iter(())
        return [AddOutcome(*next(outcomes)) if isinstance(item, tuple) else item
                for item in prepared]

    def remove(self, track: TrackKey) -> bool:
        """Removes a track by id, Track, name or path (str, bytes or
        os.PathLike, relative ones as add() took them); False when there is none."""
        stored = self._find(track)
        return stored is not None and self._handle.remove(int(stored["id"]))

    def prune(self, *, dry_run: bool = False) -> List[Track]:
        """Removes the tracks whose files are gone, in one transaction, and
        gives them (by id); ``dry_run`` only gives them. A file that is there
        but cannot be read is kept, and so is a track added from memory
        under a name, as ``brivelstone index prune`` does."""
        return [Track._from(fields) for fields in self._handle.prune(dry_run)]

    def get(self, track: TrackKey) -> Optional[Track]:
        """The track with this id, name or path (as remove() takes them), or None."""
        fields = self._find(track)
        return Track._from(fields) if fields is not None else None

    def __contains__(self, track: object) -> bool:
        """``path in index``: whether get() finds it."""
        return self._find(track) is not None  # type: ignore[arg-type]

    def identify(self, recording: Recording, *, top_k: int = 5, start: float = 0,
                 duration: Optional[float] = None,
                 progress: Optional[ReadProgress] = None) -> List[Match]:
        """The tracks that a query matches, best first; empty for no match.

        The query is a file's path, a binary file object, ``(samples,
        sample_rate)`` or a fingerprint with a Raw block (one phase of the
        four the others give, which a UserWarning says); ``start`` and
        ``duration`` (seconds) cut it as the program's --start and
        --duration do. ``progress(seconds_read, seconds_total)`` is called
        in the calling thread as a file's audio is read and analysed
        (``seconds_total`` None when unknown, as for a pipe; once for audio
        held in memory); what it raises stops the query.
        """
        if top_k < 1:
            raise ValueError(f"top_k must be at least 1, not {top_k}")
        query = _features(recording, True, self._module, *_cut_seconds(start, duration),
                          progress=_checked_progress(progress))
        return [Match(track=Track._from(found["track"]), offset_seconds=found["offset_seconds"],
                      distance=found["distance"], overlap_seconds=found["overlap_seconds"],
                      ratio=found["ratio"], confidence=found["confidence"])
                for found in self._handle.identify(query, top_k)]

    def dedup(self) -> List[List[Track]]:
        """Groups of tracks that match one another; tracks without a duplicate are left out."""
        tracks = {track.id: track for track in self}
        return [[tracks[track_id] for track_id in group]
                for group in self._handle.duplicates()]

    def stats(self) -> IndexStats:
        """The index's size and make-up (see IndexStats), as ``brivelstone index stats`` gives it."""
        return IndexStats(**self._handle.stats())

    def __iter__(self) -> Iterator[Track]:
        """The tracks by id, made one at a time as they are asked for."""
        return (Track._from(fields) for fields in self._handle.list())

    def __len__(self) -> int:
        """The number of tracks."""
        return self.stats().tracks

