# SPDX-License-Identifier: Apache-2.0
"""The result of one fingerprint, as plain data."""

from __future__ import annotations

from dataclasses import dataclass, field
from functools import cached_property
from typing import Any, Dict, Optional, Tuple

import numpy as np

from . import _brivelstone

# Values a repr shows before it says how many there are.
_REPR_VALUES = 4

__all__ = ["Fingerprint"]


@dataclass(frozen=True, eq=False)
class Fingerprint:
    """One fingerprint as the module gave it.

    ``values`` holds the 30 Traditional values (int16, read-only; empty
    when the Raw block was asked for), ``raw`` the Raw block's bytes (None
    for a Traditional result; ``bands`` and ``frame_times`` view it as
    arrays), ``offset_ms`` the leading silence that was skipped,
    ``duration_ms`` the audio analysed (``offset_seconds`` and
    ``duration_seconds`` beside them, as the rest of the package counts),
    ``document`` the module's XML result exactly as received and
    ``settings`` the settings it echoed. A result is immutable, also once
    unpickled.
    """

    values: np.ndarray
    offset_ms: int
    duration_ms: int
    raw: Optional[bytes]
    raw_frames: int
    document: str
    settings: Dict[str, str]
    algorithm: str
    version: str
    channels: int
    sample_rate: int
    comp_time_ms: int
    total_time_ms: int
    audio_format: str = ""
    work_order_id: Optional[str] = field(default=None)

    def __eq__(self, other: object) -> bool:
        # The times the module measured are left out: the same audio gives
        # equal fingerprints however long it took.
        if not isinstance(other, Fingerprint):
            return NotImplemented
        return (np.array_equal(self.values, other.values) and self.raw == other.raw
                and self.offset_ms == other.offset_ms and self.duration_ms == other.duration_ms
                and self.settings == other.settings)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        if self.raw is not None:
            bands = self._raw_frames()[1]
            content = f"raw={self.raw_frames} frames x {bands} bands"
        else:
            shown = " ".join(str(value) for value in self.values[:_REPR_VALUES])
            more = " ..." if len(self.values) > _REPR_VALUES else ""
            content = f"values=[{shown}{more}] ({len(self.values)})"
        return (f"Fingerprint({content}, offset {self.offset_seconds:g} s, "
                f"duration {self.duration_seconds:g} s, {self.sample_rate} Hz x {self.channels})")

    @property
    def offset_seconds(self) -> float:
        """The leading silence that was skipped, in seconds."""
        return self.offset_ms / 1000

    @property
    def duration_seconds(self) -> float:
        """The audio analysed, in seconds."""
        return self.duration_ms / 1000

    @property
    def comp_time_seconds(self) -> float:
        """The module's computing time, in seconds."""
        return self.comp_time_ms / 1000

    @property
    def total_time_seconds(self) -> float:
        """The time from the first audio to the result, in seconds."""
        return self.total_time_ms / 1000

    def distance(self, other: "Fingerprint") -> float:
        """How far two Traditional fingerprints lie apart: the sum of the
        values' absolute differences over the sum of their sizes, 0 for
        equal values and at most 1.

        Both hold each band's share of the level and of the variation over
        the frames, so the distance does not depend on gain. Measured on
        synthesised music, the same audio re-gained, resampled or with noise
        gave up to 0.025, different music 0.14 or more; real music of one
        kind lies closer. The values summarise the first frames as a whole:
        to find where one recording lies in another, compare() their files
        or Raw fingerprints. ValueError for a Raw result or results made
        with other settings.
        """
        if not isinstance(other, Fingerprint):
            raise TypeError("distance() takes a Fingerprint, not " + type(other).__name__)
        for result in (self, other):
            if result.raw is not None or len(result.values) == 0:
                raise ValueError("distance() compares Traditional values; a Raw result "
                                 "compares with brivelstone.compare()")
        if self.settings != other.settings or len(self.values) != len(other.values):
            raise ValueError("the fingerprints were made with other settings: their values do "
                             "not compare")
        mine = self.values.astype(np.int64)
        theirs = other.values.astype(np.int64)
        size = int(np.abs(mine).sum() + np.abs(theirs).sum())
        return float(np.abs(mine - theirs).sum()) / size if size else 0.0

    def _raw_frames(self) -> Tuple[int, int, int, bytes]:
        if self.raw is None:
            raise ValueError("a Traditional result holds no Raw block: make it with raw=True")
        return self.__dict__.get("_parsed_raw") or self.__dict__.setdefault(
            "_parsed_raw", tuple(_brivelstone.raw_block_frames(self.raw)))

    @cached_property
    def bands(self) -> np.ndarray:
        """The Raw block's band energies as a read-only float32 array shaped
        (frames, bands), the oldest frame first (ValueError for a
        Traditional result)."""
        _, band_count, frame_count, energy = self._raw_frames()
        view = np.frombuffer(energy, dtype=np.float32).reshape(frame_count, band_count)
        view.setflags(write=False)
        return view

    @cached_property
    def frame_times(self) -> np.ndarray:
        """Where each frame of ``bands`` starts, in seconds from the start of
        the audio (the skipped silence included), read-only."""
        skipped, _, frame_count, _ = self._raw_frames()
        rate = float(self.settings["SAMPLE_RATE"])
        hop = float(self.settings["FRAME_SAMPLE_OFFSET"])
        times = (skipped + hop * np.arange(frame_count, dtype=np.float64)) / rate
        times.setflags(write=False)
        return times

    def __getstate__(self) -> Dict[str, Any]:
        # The views are made again from the bytes.
        return {key: value for key, value in self.__dict__.items()
                if key not in ("bands", "frame_times", "_parsed_raw")}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        values = np.array(state["values"], dtype=np.int16)
        values.setflags(write=False)
        self.__dict__.update(state, values=values, settings=dict(state["settings"]))

    @classmethod
    def _from_document(cls, document: str, fields: dict, audio_format: str = "") -> "Fingerprint":
        values = np.array(fields["values"], dtype=np.int16)
        values.setflags(write=False)
        return cls(values=values, offset_ms=fields["offset_ms"],
                   duration_ms=fields["duration_ms"], raw=fields["raw"],
                   raw_frames=fields["raw_frames"], document=document,
                   settings=dict(fields["settings"]), algorithm=fields["algorithm"],
                   version=fields["version"], channels=fields["channels"],
                   sample_rate=fields["sample_rate"], comp_time_ms=fields["comp_time_ms"],
                   total_time_ms=fields["total_time_ms"], audio_format=audio_format,
                   work_order_id=fields["work_order_id"])
