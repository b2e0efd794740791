# SPDX-License-Identifier: Apache-2.0
# Type hints of the brivelstone package.
import os
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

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
    errno: Optional[int]
    strerror: Optional[str]
    filename: Optional[str]
    def __init__(self, text: str, status: int = ..., code: int = ..., message: str = ...,
                 detail: str = ..., errno: Optional[int] = ...,
                 filename: Optional[str] = ...) -> None: ...

class ModuleLoadError(BrivelstoneError): ...
class RefusedError(BrivelstoneError, ValueError): ...
class TooShortError(BrivelstoneError): ...
# OSError's own stub types errno and strerror as never None, which they are
# when the system gave none (an unreadable format): the package's say so.
class AudioError(BrivelstoneError, OSError): ...  # type: ignore[misc]
class AudioFileNotFoundError(AudioError, FileNotFoundError): ...  # type: ignore[misc]
class AudioPermissionError(AudioError, PermissionError): ...  # type: ignore[misc]
class AudioIsADirectoryError(AudioError, IsADirectoryError): ...  # type: ignore[misc]
class SettingsError(BrivelstoneError, ValueError): ...
class MatchError(BrivelstoneError): ...
class NoSignalError(TooShortError, MatchError): ...
class IndexFileNotFoundError(MatchError, FileNotFoundError): ...  # type: ignore[misc]
class IndexPermissionError(MatchError, PermissionError): ...  # type: ignore[misc]
class IndexIsADirectoryError(MatchError, IsADirectoryError): ...  # type: ignore[misc]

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
    @property
    def offset_seconds(self) -> float: ...
    @property
    def duration_seconds(self) -> float: ...
    @property
    def comp_time_seconds(self) -> float: ...
    @property
    def total_time_seconds(self) -> float: ...
    @property
    def bands(self) -> npt.NDArray[np.float32]: ...
    @property
    def frame_times(self) -> npt.NDArray[np.float64]: ...

def load_module(path: PathLike) -> Module: ...
def default_module() -> Module: ...
def known_settings() -> Mapping[str, str]: ...
def fingerprint(samples: npt.NDArray[Any], sample_rate: int, *, settings: Settings = ...,
                raw: bool = ..., scale: Optional[float] = ...,
                module: Optional[Module] = ...) -> Fingerprint: ...
def fingerprint_file(path: Union[PathLike, BinaryIO], *, settings: Settings = ...,
                     raw: bool = ..., module: Optional[Module] = ...) -> Fingerprint: ...

class Generator:
    def __init__(self, sample_rate: int, channels: int = ..., *, settings: Settings = ...,
                 raw: bool = ..., scale: Optional[float] = ...,
                 module: Optional[Module] = ...) -> None: ...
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

def compare(a: Recording, b: Union[Recording, BinaryIO], *, start: float = ..., duration: Optional[float] = ...,
            module: Optional[Module] = ...) -> Comparison: ...

TrackKey = Union[int, str, bytes, os.PathLike[str], os.PathLike[bytes], Track]

class Index:
    def __init__(self, path_or_url: PathLike, *, mode: str = ...,
                 module: Optional[Module] = ...) -> None: ...
    def __enter__(self) -> Index: ...
    def __exit__(self, *exception: Any) -> None: ...
    def __bool__(self) -> bool: ...
    def __contains__(self, track: object) -> bool: ...
    def close(self) -> None: ...
    def add(self, recording: Recording, *, name: Optional[PathLike] = ...,
            metadata: Optional[Mapping[str, str]] = ...) -> AddOutcome: ...
    def add_all(self, recordings: Sequence[Recording], *, jobs: Optional[int] = ...,
                progress: Optional[Callable[[int, int], Any]] = ...
                ) -> List[Union[AddOutcome, Exception]]: ...
    def remove(self, track: TrackKey) -> bool: ...
    def prune(self, *, dry_run: bool = ...) -> List[Track]: ...
    def get(self, track: TrackKey) -> Optional[Track]: ...
    def identify(self, recording: Union[Recording, BinaryIO], *, top_k: int = ..., start: float = ...,
                 duration: Optional[float] = ...,
                 progress: Optional[Callable[[float, Optional[float]], Any]] = ...
                 ) -> List[Match]: ...
    def dedup(self) -> List[List[Track]]: ...
    def stats(self) -> IndexStats: ...
    def __iter__(self) -> Iterator[Track]: ...
    def __len__(self) -> int: ...
