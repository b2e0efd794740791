# SPDX-License-Identifier: Apache-2.0
"""The exceptions of brivelstone.

Every error of the module, the decoder or the matcher is a BrivelstoneError
carrying the module's ``status`` (0 where the module was not asked), its
internal ``code`` and the ``message`` of its error report (empty when it gave
none); ``str(error)`` is the whole explanation in plain words.
"""

from __future__ import annotations

__all__ = [
    "BrivelstoneError",
    "ModuleLoadError",
    "RefusedError",
    "TooShortError",
    "AudioError",
    "SettingsError",
    "MatchError",
]


class BrivelstoneError(Exception):
    """An operation of the module, the decoder or the matcher failed."""

    def __init__(self, text: str, status: int = 0, code: int = 0, message: str = "",
                 detail: str = "") -> None:
        super().__init__(text)
        self.status = status
        self.code = code
        self.message = message
        self.detail = detail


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
