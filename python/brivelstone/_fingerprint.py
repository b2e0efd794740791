# SPDX-License-Identifier: Apache-2.0
"""Fingerprints of numpy arrays, of files and of streams."""

from __future__ import annotations

import contextlib
import os
import threading
from typing import Any, BinaryIO, Iterator, Mapping, Optional, Union

import numpy as np

from . import _brivelstone, _build_info
from ._errors import BrivelstoneError, ModuleLoadError
from ._results import Fingerprint

__all__ = ["Module", "load_module", "default_module", "fingerprint", "fingerprint_file",
           "Generator", "known_settings"]

Module = _brivelstone.Module
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Settings = Union[None, str, Mapping[str, Any]]

# Channels and rates beyond these are mistakes, not audio.
MAX_CHANNELS = 1024
MAX_SAMPLE_RATE = 1_000_000

_default_lock = threading.Lock()
_default: Optional[Module] = None


def _path_bytes(path: PathLike) -> bytes:
    """A path as the bytes the system takes; a NUL would cut it short there."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"the path {path!r} holds a NUL byte")
    return encoded


@contextlib.contextmanager
def _about_file(path: Any) -> Iterator[None]:
    """Names the file in the errors raised within (TooShortError's too)."""
    try:
        yield
    except BrivelstoneError as error:
        error._name_file(os.fsdecode(path) if not isinstance(path, str) else path)
        raise


# Bytes handed from a file object to the decoder at a time.
_PUMP_BYTES = 1 << 16


def _is_file_object(source: Any) -> bool:
    return hasattr(source, "read") and not isinstance(source, (str, bytes, os.PathLike))


def _file_object_name(source: Any) -> str:
    name = getattr(source, "name", None)
    return name if isinstance(name, str) else f"<{type(source).__name__}>"


@contextlib.contextmanager
def _file_object_path(source: Any) -> Iterator[bytes]:
    """A path the decoder reads a binary file object's bytes from, as the
    program reads standard input: a pipe a thread fills while the
    extension, the GIL released, decodes. The decoder stopping early (it
    heard enough) ends the thread."""
    read_end, write_end = os.pipe()
    failures: list = []

    def pump() -> None:
        try:
            while True:
                chunk = source.read(_PUMP_BYTES)
                if not chunk:
                    break
                if not isinstance(chunk, (bytes, bytearray, memoryview)):
                    raise TypeError("a file object must be opened in binary mode ('rb'), its "
                                    "read() gave " + type(chunk).__name__)
                view = memoryview(chunk)
                while view:
                    view = view[os.write(write_end, view):]
        except BrokenPipeError:
            pass
        except BaseException as error:  # handed to the caller below
            failures.append(error)
        finally:
            os.close(write_end)

    thread = threading.Thread(target=pump, name="brivelstone-file-object", daemon=True)
    thread.start()
    try:
        yield f"/dev/fd/{read_end}".encode()
    finally:
        os.close(read_end)
        thread.join()
        # The object's own failure is the cause of what the decoder then said.
        if failures:
            raise failures[0]


def load_module(path: PathLike) -> Module:
    """Loads the module at ``path`` through its tables (raises ModuleLoadError)."""
    with _about_file(path):
        return _brivelstone.load_module(_path_bytes(path))


def _default_module_path() -> str:
    # Beside the built half of the package, which is the package's folder
    # but for an editable install (the build folder there).
    here = os.path.dirname(os.path.abspath(_build_info.__file__))
    searched = [os.path.normpath(os.path.join(here, place)) for place in _build_info.MODULE_SEARCH]
    for candidate in searched:
        if os.path.exists(candidate):
            return candidate
    raise ModuleLoadError("no module found beside the package (looked for "
                          + ", ".join(searched) + "); pass module=load_module(PATH)")


def default_module() -> Module:
    """The module installed beside the package, loaded once on first use.

    The environment variable BRIVELSTONE_MODULE names another one.
    """
    global _default
    with _default_lock:
        if _default is None:
            _default = load_module(os.environ.get("BRIVELSTONE_MODULE") or _default_module_path())
        return _default


def _module(module: Optional[Module]) -> Module:
    if module is None:
        return default_module()
    if not isinstance(module, Module):
        raise TypeError("module must come from brivelstone.load_module(), not "
                        + type(module).__name__)
    return module


def known_settings() -> Mapping[str, str]:
    """Every setting the module reads, with what it means."""
    return dict(_brivelstone.known_settings())


def _setting_text(key: str, value: Any) -> str:
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (int, float, str)):
        return str(value)
    if isinstance(value, (list, tuple)):
        return " ".join(_setting_text(key, item) for item in value)
    raise TypeError(f"settings[{key!r}] must be a number, a text or a list of numbers, not "
                    + type(value).__name__)


def _config_text(settings: Settings, raw: bool) -> str:
    """The configuration text: a whole text as it is, or one written from a mapping."""
    if settings is None or isinstance(settings, str):
        text = settings if settings else None
        return _brivelstone.configuration_text([], text, raw)
    if not isinstance(settings, Mapping):
        raise TypeError("settings must be a mapping of keys to values or a configuration text, "
                        "not " + type(settings).__name__)
    pairs = [(str(key), _setting_text(str(key), value)) for key, value in settings.items()]
    return _brivelstone.configuration_text(pairs, None, raw)


def _check_rate(sample_rate: Any) -> int:
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, (int, np.integer)):
        if isinstance(sample_rate, (float, np.floating)) and float(sample_rate).is_integer():
            sample_rate = int(sample_rate)
        else:
            raise ValueError(f"sample_rate must be a whole number of Hz, not {sample_rate!r}")
    if not 1 <= sample_rate <= MAX_SAMPLE_RATE:
        raise ValueError(f"sample_rate must lie between 1 and {MAX_SAMPLE_RATE} Hz, "
                         f"not {sample_rate}")
    return int(sample_rate)


def _check_scale(scale: Any) -> Optional[float]:
    if scale is None:
        return None
    if isinstance(scale, bool) or not isinstance(scale, (int, float, np.integer, np.floating)) \
            or not np.isfinite(scale) or scale <= 0:
        raise ValueError(f"scale must be a positive number (32768 for int16-range floats), "
                         f"not {scale!r}")
    return float(scale)


def _as_frames(samples: Any, scale: Optional[float] = None) -> np.ndarray:
    """Samples as a C-contiguous (frames, channels) array in native byte order.

    The extension scales float samples to 16-bit exactly as the program
    scales a float file, block by block as they are fed. Floats beyond
    [-1, 1] are refused, not clipped: they are nearly always int16 values
    held as floats, which clipping would turn into a wrong fingerprint.
    ``scale`` divides float samples first.
    """
    if not isinstance(samples, np.ndarray):
        raise ValueError("samples must be a numpy array, not " + type(samples).__name__)
    kind = samples.dtype.newbyteorder("=")  # either byte order is taken
    if kind == np.int16:
        if scale is not None:
            raise ValueError("scale= is for float samples; int16 samples are taken as they are")
        wanted = np.dtype(np.int16)
    elif kind in (np.float32, np.float64):
        wanted = kind
        if scale is not None:
            samples = samples / samples.dtype.type(scale)
        # NaN is passed over (fmax/fmin), as the program takes it as silence;
        # two reductions, without the temporary arrays of abs() > 1.
        high = float(np.fmax.reduce(samples, axis=None)) if samples.size else 0.0
        low = float(np.fmin.reduce(samples, axis=None)) if samples.size else 0.0
        if high > 1 or low < -1:
            peak = max(high, -low)
            raise ValueError(f"float samples must lie in [-1, 1], not reach {peak:g}: divide "
                             "int16-range values by 32768 (samples / 32768) or pass "
                             "scale=32768")
    else:
        raise ValueError(f"samples must be int16, or float32/float64 in [-1, 1], not {kind}")
    if samples.ndim == 1:
        samples = samples.reshape(-1, 1)
    elif samples.ndim != 2:
        raise ValueError("samples must have the shape (frames,) or (frames, channels), not "
                         + str(samples.shape))
    if not 1 <= samples.shape[1] <= MAX_CHANNELS:
        raise ValueError(f"samples must have 1 to {MAX_CHANNELS} channels (shape (frames, "
                         f"channels)), not {samples.shape[1]}; a (channels, frames) array needs .T")
    return np.ascontiguousarray(samples, dtype=wanted)


def _result(document: str, audio_format: str = "") -> Fingerprint:
    return Fingerprint._from_document(document, _brivelstone.document_fields(document),
                                      audio_format)


def fingerprint(samples: np.ndarray, sample_rate: int, *, settings: Settings = None,
                raw: bool = False, scale: Optional[float] = None,
                module: Optional[Module] = None) -> Fingerprint:
    """Fingerprints audio held in a numpy array.

    ``samples`` is int16, or float32/float64 in [-1, 1] (scaled to 16-bit as
    the program scales float files, NaN silent; a float beyond [-1, 1] is a
    ValueError, as int16 values held as floats would give a wrong
    fingerprint: ``scale=32768`` divides them first), shaped (frames,) for
    mono or (frames, channels). The audio is fed in
    blocks of 4096 frames, as the program feeds a file, so the same audio
    gives the program's result. ``settings`` is a mapping such as
    ``{"FRAME_COUNT": 16}`` (any key the module reads) or a whole
    configuration text; ``raw=True`` asks for the Raw block. The GIL is
    released while the module works.

    Raises ValueError for samples or a rate that cannot be audio,
    SettingsError for a bad setting, RefusedError when the module refuses,
    TooShortError when the audio is not enough.
    """
    rate = _check_rate(sample_rate)
    frames = _as_frames(samples, _check_scale(scale))
    config = _config_text(settings, raw)
    document = _brivelstone.fingerprint_samples(_module(module), frames, rate, config)
    return _result(document)


def fingerprint_file(path: Union[PathLike, BinaryIO], *, settings: Settings = None,
                     raw: bool = False, module: Optional[Module] = None) -> Fingerprint:
    """Fingerprints an audio file, decoded exactly as the program decodes it.

    ``path`` may also be a binary file object (``open(name, "rb")``,
    ``io.BytesIO``), read from where it stands as the program reads
    standard input. Every format the program reads is read; the file is fed as 16-bit PCM in
    its own channel count and rate, and decoding stops once the module has
    heard enough. The GIL is released while decoding and fingerprinting.
    Raises AudioError (``detail``: cannot_open, unsupported_format,
    decode_failed; FileNotFoundError, PermissionError or IsADirectoryError
    when the system refuses the file), besides the errors of fingerprint();
    each names the file.
    """
    config = _config_text(settings, raw)
    loaded = _module(module)
    if _is_file_object(path):
        with _about_file(_file_object_name(path)), _file_object_path(path) as piped:
            document, audio_format = _brivelstone.fingerprint_file(loaded, piped, config)
    else:
        with _about_file(path):
            document, audio_format = _brivelstone.fingerprint_file(loaded, _path_bytes(path),
                                                                   config)
    return _result(document, audio_format)


class Generator:
    """A fingerprint of live audio, fed chunk by chunk.

    ::

        generator = Generator(44100, channels=2)
        for chunk in chunks:            # numpy arrays of any length
            if generator.feed(chunk):   # True once the module has heard enough
                break
        result = generator.result()

    Chunks of any size give the result of one fingerprint() call of the
    whole audio: the module is always fed blocks of 4096 frames. Feeding
    releases the GIL; one generator fed from several threads takes the
    calls in turn.
    """

    def __init__(self, sample_rate: int, channels: int = 1, *, settings: Settings = None,
                 raw: bool = False, scale: Optional[float] = None,
                 module: Optional[Module] = None) -> None:
        self._rate = _check_rate(sample_rate)
        self._scale = _check_scale(scale)
        if isinstance(channels, bool) or not isinstance(channels, (int, np.integer)) or \
                not 1 <= channels <= MAX_CHANNELS:
            raise ValueError(f"channels must be a whole number from 1 to {MAX_CHANNELS}, "
                             f"not {channels!r}")
        self._channels = int(channels)
        self._generator = _brivelstone.StreamGenerator(_module(module), self._channels,
                                                       self._rate, _config_text(settings, raw))

    @property
    def sample_rate(self) -> int:
        """The rate of the audio fed, in Hz."""
        return self._rate

    @property
    def channels(self) -> int:
        """The channels of the audio fed."""
        return self._channels

    def feed(self, samples: np.ndarray) -> bool:
        """Feeds a chunk shaped like fingerprint()'s samples; True once complete."""
        frames = _as_frames(samples, self._scale)
        if frames.shape[1] != self._channels:
            raise ValueError(f"samples have {frames.shape[1]} channels, the generator was made "
                             f"for {self._channels}")
        return self._generator.feed(frames)

    @property
    def complete(self) -> bool:
        """True once the module has heard enough for a fingerprint."""
        return self._generator.complete

    def result(self) -> Fingerprint:
        """The fingerprint of what was fed (raises TooShortError when it was not enough)."""
        return _result(self._generator.result())

    def reset(self) -> None:
        """Starts again with no audio, settings kept."""
        self._generator.reset()

