# SPDX-License-Identifier: Apache-2.0
"""The exceptions of brivelstone.

Every error of the module, the decoder or the matcher is a BrivelstoneError
carrying the module's ``status`` (0 where the module was not asked), its
internal ``code``, the ``message`` of its error report (empty when it gave
none) and ``detail``, a word that sorts errors of one class: for a file,
the kind the program's JSON error records carry (``cannot_open``,
``unsupported_format``, ``decode_failed``, ``too_short``, ``no_signal``,
``refused``). ``str(error)`` is the whole explanation in plain words, and
names the file it is about, which ``filename`` holds.

A file the system cannot open raises the OSError subclass Python raises for
it, with ``errno`` and ``filename`` set: FileNotFoundError,
PermissionError or IsADirectoryError (an audio file's also an AudioError,
an index file's a MatchError), whichever function was given it.
"""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Dict, Optional, Tuple, Type

__all__ = [
    "BrivelstoneError",
    "ModuleLoadError",
    "RefusedError",
    "TooShortError",
    "NoSignalError",
    "AudioError",
    "AudioFileNotFoundError",
    "AudioPermissionError",
    "AudioIsADirectoryError",
    "SettingsError",
    "MatchError",
    "IndexFileNotFoundError",
    "IndexPermissionError",
    "IndexIsADirectoryError",
    "ServiceError",
]


class BrivelstoneError(Exception):
    """An operation of the module, the decoder or the matcher failed."""

    def __init__(self, text: str, status: int = 0, code: int = 0, message: str = "",
                 detail: str = "", errno: Optional[int] = None,
                 filename: Optional[str] = None) -> None:
        super().__init__(text)
        self.status = status
        self.code = code
        self.message = message
        self.detail = detail
        self.errno = errno or None
        self.strerror = os.strerror(errno) if errno else None
        self.filename = filename

    def __str__(self) -> str:
        # The plain words, not OSError's "[Errno 2] ...: 'name'" form.
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> Tuple[Any, ...]:
        # OSError's own would rebuild it from (errno, strerror, filename).
        return (type(self), (str(self), self.status, self.code, self.message, self.detail,
                             self.errno, self.filename))

    def _name_file(self, name: str) -> None:
        """Says which file this error is about, once."""
        if self.filename is not None:
            return
        self.filename = name
        text = str(self)
        if not text.startswith(name):
            self.args = (f"{name}: {text}",)


class ModuleLoadError(BrivelstoneError):
    """The module cannot be loaded, or the library is not a signature-generator module."""


class RefusedError(BrivelstoneError, ValueError):
    """The module refused the audio format or the settings."""


class TooShortError(BrivelstoneError):
    """The audio ended before the module had heard enough for a fingerprint.

    ``detail`` is ``"too_short"``, or ``"no_signal"`` when it held nothing
    but silence.
    """


class AudioError(BrivelstoneError, OSError):
    """A file cannot be opened or decoded.

    ``detail`` says which: ``"cannot_open"``, ``"unsupported_format"`` or
    ``"decode_failed"``.
    """


class SettingsError(BrivelstoneError, ValueError):
    """A setting the module would not understand (an unknown key or a bad value)."""


class MatchError(BrivelstoneError):
    """The matching library or its index failed."""


class NoSignalError(TooShortError, MatchError):
    """The audio held nothing but silence (``detail`` ``"no_signal"``), from
    fingerprint_file as from compare, identify and add."""


class AudioFileNotFoundError(AudioError, FileNotFoundError):
    """An audio file that is not there."""


class AudioPermissionError(AudioError, PermissionError):
    """An audio file this process may not read."""


class AudioIsADirectoryError(AudioError, IsADirectoryError):
    """A folder given where an audio file was wanted."""


class IndexFileNotFoundError(MatchError, FileNotFoundError):
    """An index file that is not there (or a folder for it that is not)."""


class IndexPermissionError(MatchError, PermissionError):
    """An index file this process may not open as asked."""


class IndexIsADirectoryError(MatchError, IsADirectoryError):
    """A folder given where an index file was wanted."""


class ServiceError(BrivelstoneError):
    """A lookup service (brivelstone.Client) refused a request for a reason
    of its own, or did not answer.

    ``kind`` (also ``detail``) is the kind of its JSON error document:
    "busy" and "unavailable" (try again: ``retry_after`` seconds when it
    said), "unauthorized" (no token, or another), "forbidden" (it does not
    write), "body_too_large", "timeout", "bad_request", "internal", ...; or
    "unreachable" when it did not answer. ``http_status`` is the answer's
    status, 0 without one.
    """

    def __init__(self, text: str, status: int = 0, code: int = 0, message: str = "",
                 detail: str = "", errno: Optional[int] = None,
                 filename: Optional[str] = None, *, kind: str = "", http_status: int = 0,
                 retry_after: Optional[float] = None) -> None:
        super().__init__(text, status, code, message, detail or kind, errno, filename)
        self.kind = kind or detail
        self.http_status = http_status
        self.retry_after = retry_after

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_rebuilt_service_error, (str(self), self.kind, self.http_status,
                                         self.retry_after))


def _rebuilt_service_error(text: str, kind: str, http_status: int,
                           retry_after: Optional[float]) -> "ServiceError":
    return ServiceError(text, kind=kind, http_status=http_status, retry_after=retry_after)


_SYSTEM_CLASSES: Dict[Tuple[Type[BrivelstoneError], int], Type[BrivelstoneError]] = {
    (AudioError, _errno.ENOENT): AudioFileNotFoundError,
    (AudioError, _errno.EACCES): AudioPermissionError,
    (AudioError, _errno.EPERM): AudioPermissionError,
    (AudioError, _errno.EISDIR): AudioIsADirectoryError,
    (MatchError, _errno.ENOENT): IndexFileNotFoundError,
    (MatchError, _errno.EACCES): IndexPermissionError,
    (MatchError, _errno.EPERM): IndexPermissionError,
    (MatchError, _errno.EISDIR): IndexIsADirectoryError,
}


def _error_of(class_name: str, text: str, status: int, code: int, message: str, detail: str,
              system_error: int) -> BrivelstoneError:
    """The exception the extension raises: its class by name, made the
    OSError subclass for what the system said when it said something."""
    base: Type[BrivelstoneError] = globals()[class_name]
    chosen = _SYSTEM_CLASSES.get((base, system_error), base)
    return chosen(text, status, code, message, detail, system_error or None)
