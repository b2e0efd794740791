# SPDX-License-Identifier: Apache-2.0
"""The result of one fingerprint, as plain data."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, Optional

import numpy as np

__all__ = ["Fingerprint"]


@dataclass(frozen=True, eq=False)
class Fingerprint:
    """One fingerprint as the module gave it.

    ``values`` holds the 30 Traditional values (int16; empty when the Raw
    block was asked for), ``raw`` the Raw block's bytes (None for a
    Traditional result), ``offset_ms`` the leading silence that was skipped,
    ``duration_ms`` the audio analysed, ``document`` the module's XML result
    exactly as received and ``settings`` the settings it echoed.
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
