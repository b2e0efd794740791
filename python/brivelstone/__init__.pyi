# SPDX-License-Identifier: Apache-2.0
# Type hints of the brivelstone package.
import os
from dataclasses import dataclass
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Settings = Union[None, str, Mapping[str, Any]]

class BrivelstoneError(Exception):
    status: int
    code: int
    message: str
    detail: str
    def __init__(self, text: str, status: int = ..., code: int = ..., message: str = ...,
                 detail: str = ...) -> None: ...

class ModuleLoadError(BrivelstoneError): ...
class RefusedError(BrivelstoneError, ValueError): ...
class TooShortError(BrivelstoneError): ...
class AudioError(BrivelstoneError, OSError): ...
class SettingsError(BrivelstoneError, ValueError): ...
class MatchError(BrivelstoneError): ...

class Module:
    @property
    def path(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def algorithm(self) -> str: ...
    @property
    def version(self) -> str: ...

@dataclass(frozen=True, eq=False)
class Fingerprint:
    values: npt.NDArray[np.int16]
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
    audio_format: str = ...
    work_order_id: Optional[str] = ...

def load_module(path: PathLike) -> Module: ...
def default_module() -> Module: ...
def known_settings() -> Mapping[str, str]: ...
def fingerprint(samples: npt.NDArray[Any], sample_rate: int, *, settings: Settings = ...,
                raw: bool = ..., module: Optional[Module] = ...) -> Fingerprint: ...
def fingerprint_file(path: PathLike, *, settings: Settings = ..., raw: bool = ...,
                     module: Optional[Module] = ...) -> Fingerprint: ...

class Generator:
    def __init__(self, sample_rate: int, channels: int = ..., *, settings: Settings = ...,
                 raw: bool = ..., module: Optional[Module] = ...) -> None: ...
    @property
    def sample_rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def complete(self) -> bool: ...
    def feed(self, samples: npt.NDArray[Any]) -> bool: ...
    def result(self) -> Fingerprint: ...
    def reset(self) -> None: ...

Recording = Union[PathLike, Tuple[npt.NDArray[Any], int], Fingerprint]

@dataclass(frozen=True)
class Comparison:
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
    id: int
    path: str
    content_hash: str
    duration_seconds: float
    metadata: Dict[str, str] = ...

@dataclass(frozen=True)
class Match:
    track: Track
    offset_seconds: float
    distance: float
    overlap_seconds: float
    ratio: float
    confidence: float

@dataclass(frozen=True)
class AddOutcome:
    result: str
    id: int

@dataclass(frozen=True)
class IndexStats:
    tracks: int
    frames: int
    total_seconds: float
    postings: int
    bytes: int
    schema_version: int
    band_count: int
    unusable_tracks: int

def compare(a: Recording, b: Recording, *, module: Optional[Module] = ...) -> Comparison: ...

class Index:
    def __init__(self, path_or_url: PathLike, *, mode: str = ...,
                 module: Optional[Module] = ...) -> None: ...
    def __enter__(self) -> Index: ...
    def __exit__(self, *exception: Any) -> None: ...
    def close(self) -> None: ...
    def add(self, recording: Recording, *, name: Optional[str] = ...,
            metadata: Optional[Mapping[str, str]] = ...) -> AddOutcome: ...
    def add_all(self, recordings: Sequence[Recording], *, jobs: Optional[int] = ...
                ) -> List[Union[AddOutcome, Exception]]: ...
    def remove(self, track: Union[int, str]) -> bool: ...
    def get(self, track: Union[int, str]) -> Optional[Track]: ...
    def identify(self, recording: Recording, *, top_k: int = ...) -> List[Match]: ...
    def dedup(self) -> List[List[Track]]: ...
    def stats(self) -> IndexStats: ...
    def __iter__(self) -> Iterator[Track]: ...
    def __len__(self) -> int: ...
