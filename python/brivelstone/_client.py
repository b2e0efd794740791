# SPDX-License-Identifier: Apache-2.0
"""A running ``brivelstone serve``, asked what an Index is asked, over HTTP.

Only the standard library's http.client: no package beyond this one. Each
call is one or a few requests on a connection of its own, so a Client
serves several threads at once.
"""

from __future__ import annotations

import base64
import http.client
import json
import os
import struct
import urllib.parse
import uuid
import warnings
from typing import Any, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from ._errors import (AudioError, BrivelstoneError, MatchError, NoSignalError, RefusedError,
                      ServiceError, TooShortError)
from ._errors import _error_of as _system_error
from ._fingerprint import (PathLike, _as_frames, _check_rate, _file_object_name,
                           _is_file_object, _path_bytes)
from ._match import (ONE_PHASE_WARNING, AddOutcome, Comparison, Match, Recording, Track,
                     TrackKey, _cut_seconds)
from ._results import Fingerprint

__all__ = ["Client"]

DEFAULT_TIMEOUT_SECONDS = 60.0
# Bytes of a file object read at a time into the body.
_READ_BYTES = 1 << 20

# The detail of a 404 for a track that is not there (not for a path the
# service does not have: a wrong URL prefix is no "no such track").
_NO_TRACK = "no_track"

# The body type of a Raw block, which identify takes instead of audio.
_RAW_BLOCK_TYPE = "application/x-brivelstone-raw"

# WAV format tags of the bodies made from samples.
_WAVE_PCM = 1
_WAVE_FLOAT = 3


def _wav_of(samples: np.ndarray, rate: int) -> bytes:
    """(frames, channels) samples as a WAV file the service decodes to what
    the package makes of them: int16 as 16-bit PCM, floats as floats of
    their own width (the program scales a float file as the package scales
    float samples)."""
    if samples.dtype == np.int16:
        tag, data = _WAVE_PCM, samples.astype("<i2")
    else:
        tag, data = _WAVE_FLOAT, samples.astype("<f4" if samples.dtype == np.float32 else "<f8")
    frames, channels = data.shape
    width = data.dtype.itemsize
    payload = np.ascontiguousarray(data).tobytes()
    fmt = struct.pack("<HHIIHHH", tag, channels, rate, rate * channels * width,
                      channels * width, width * 8, 0)
    chunks = [b"fmt ", struct.pack("<I", len(fmt)), fmt]
    if tag == _WAVE_FLOAT:
        chunks += [b"fact", struct.pack("<II", 4, frames)]
    chunks += [b"data", struct.pack("<I", len(payload))]
    head = b"".join(chunks)
    if 4 + len(head) + len(payload) > 0xFFFFFFFF:
        raise ValueError("the samples are too many for one WAV file (4 GiB)")
    return b"RIFF" + struct.pack("<I", 4 + len(head) + len(payload)) + b"WAVE" + head + payload


def _form(fields: Sequence[Tuple[str, str, bytes]]) -> Tuple[bytes, str]:
    """A multipart form of files: (field, file name, bytes) each."""
    boundary = "brivelstone-" + uuid.uuid4().hex
    parts = []
    for field, filename, data in fields:
        # The names are ours or the caller's file names: quotes and line
        # ends would break the part's head, so they are left out.
        shown = "".join(c for c in filename if c not in '"\r\n\\') or field
        parts.append((f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; "
                      f"filename=\"{shown}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                      ).encode() + data + b"\r\n")
    return b"".join(parts) + f"--{boundary}--\r\n".encode(), \
        f"multipart/form-data; boundary={boundary}"


def _error_of(kind: str, message: str, detail: str, http_status: int,
              retry_after: Optional[float]) -> BrivelstoneError:
    """The package's exception for an error document of the service: audio
    and matching refusals as Index raises them, the service's own as
    ServiceError."""
    if kind == "unsupported_audio":
        return AudioError(message, detail=detail or "unsupported_format")
    if kind == "unprocessable_audio":
        if detail == "too_short":
            return TooShortError(message, detail=detail)
        if detail == "no_signal":
            return NoSignalError(message, detail=detail)
        if detail == "refused":
            return RefusedError(message, detail=detail)
        return MatchError(message, detail=detail)
    if kind == "not_found" and detail == _NO_TRACK:
        return MatchError(message, detail="not_found")
    return ServiceError(message, kind=kind, http_status=http_status, retry_after=retry_after)


class Client:
    """A ``brivelstone serve`` at ``url`` (http:// or https://, with a path
    prefix when it sits behind a proxy under one), asked as an Index is::

        client = brivelstone.Client("http://127.0.0.1:8080")
        for match in client.identify("clip.wav"):
            print(match.track.path, match.offset_seconds, match.confidence)

    ``token`` is the service's write token (its --token-file), sent as
    "Authorization: Bearer" with add() and remove() only; it is never shown
    in a repr or a message. A recording is a file's path, a binary file
    object or ``(samples, sample_rate)`` (sent as a WAV file), whose bytes
    the service decodes, or for identify a fingerprint holding the Raw block
    of FRAME_COUNT 0. Numbers come rounded as the service's JSON has
    them. Refusals raise what Index raises (AudioError, TooShortError,
    NoSignalError, MatchError, ...); the service's own (busy, unavailable,
    unauthorized, a limit) and a service that does not answer raise
    ServiceError.
    """

    def __init__(self, url: str, token: Optional[str] = None, *,
                 timeout: float = DEFAULT_TIMEOUT_SECONDS) -> None:
        if not isinstance(url, str):
            raise TypeError("url must be a str, not " + type(url).__name__)
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise ValueError(f"a service URL is http://HOST[:PORT][/PREFIX] or https://..., "
                             f"not {url!r}")
        if parts.username is not None or parts.password is not None:
            # A secret in the URL would show wherever the URL is shown.
            raise ValueError("give the service's token as token=, not in the URL")
        if parts.query or parts.fragment:
            raise ValueError("a service URL has no query or fragment")
        try:
            port = parts.port
        except ValueError as error:
            raise ValueError(f"the URL's port is not a port: {url!r}") from error
        if token is not None:
            if not isinstance(token, str):
                raise TypeError("token must be a str, not " + type(token).__name__)
            if not token or any(c in token for c in "\r\n\0") or token != token.strip():
                raise ValueError("the token is one line of text, without surrounding spaces")
        self._https = parts.scheme == "https"
        self._host = parts.hostname
        self._port = port
        self._prefix = parts.path.rstrip("/")
        self._token = token
        self._timeout = float(timeout)
        self._url = urllib.parse.urlunsplit((parts.scheme, parts.netloc, self._prefix, "", ""))

    @property
    def url(self) -> str:
        """The service's address, without a trailing slash."""
        return self._url

    def __repr__(self) -> str:
        writes = ", with a token" if self._token is not None else ""
        return f"<brivelstone.Client {self._url!r}{writes}>"

    def __enter__(self) -> "Client":
        """The client itself, closed when the block ends."""
        return self

    def __exit__(self, *exception: Any) -> None:
        """Closes the client, whether the block ended in an exception or not."""
        self.close()

    def close(self) -> None:
        """Nothing stays open between calls; kept so a Client stands where an Index does."""

    # The HTTP side.

    def _connection(self) -> http.client.HTTPConnection:
        if self._https:
            return http.client.HTTPSConnection(self._host, self._port, timeout=self._timeout)
        return http.client.HTTPConnection(self._host, self._port, timeout=self._timeout)

    def _call(self, method: str, path: str,
              params: Iterable[Tuple[str, Union[str, bytes]]] = (),
              body: Optional[bytes] = None, content_type: str = "application/octet-stream",
              write: bool = False) -> Tuple[int, Any]:
        """(status, parsed JSON answer) of a success; an error document raised."""
        query = urllib.parse.urlencode(list(params), quote_via=urllib.parse.quote)
        target = self._prefix + path + ("?" + query if query else "")
        headers = {"Accept": "application/json"}
        if body is not None:
            headers["Content-Type"] = content_type
        if write and self._token is not None:
            headers["Authorization"] = "Bearer " + self._token
        connection = self._connection()
        try:
            connection.request(method, target, body=body, headers=headers)
            answer = connection.getresponse()
            data = answer.read()
            status = answer.status
            retry = answer.getheader("Retry-After")
        except (OSError, http.client.HTTPException) as error:
            raise ServiceError(f"{self._url}: the service did not answer ({error})",
                               kind="unreachable") from None
        finally:
            connection.close()
        try:
            document = json.loads(data)
        except ValueError:
            document = None
        if 200 <= status < 300 and document is not None:
            return status, document
        error = document.get("error") if isinstance(document, dict) else None
        if not isinstance(error, dict):
            raise ServiceError(f"{self._url}: HTTP {status} without a JSON answer",
                               kind="bad_answer", http_status=status)
        retry_after: Optional[float] = None
        if retry is not None:
            try:
                retry_after = float(retry)
            except ValueError:
                retry_after = None
        raise _error_of(str(error.get("kind", "")), str(error.get("message", "")),
                        str(error.get("detail", "")), status, retry_after)

    def _body(self, recording: Union[Recording, Any]) -> Tuple[bytes, str]:
        """The bytes of a recording and the name messages give it."""
        if isinstance(recording, Fingerprint):
            raise ValueError("the service compares and adds audio: give the file or the samples "
                             "(identify takes a Raw fingerprint)")
        if isinstance(recording, tuple):
            if len(recording) != 2:
                raise ValueError("a recording in memory is (samples, sample_rate)")
            samples, rate = recording
            return _wav_of(_as_frames(samples), _check_rate(rate)), ""
        if isinstance(recording, np.ndarray):
            raise ValueError("samples need their rate: pass (samples, sample_rate)")
        if _is_file_object(recording):
            chunks = []
            while True:
                chunk = recording.read(_READ_BYTES)
                if not chunk:
                    break
                if not isinstance(chunk, (bytes, bytearray, memoryview)):
                    raise TypeError("a file object must be opened in binary mode ('rb'), its "
                                    "read() gave " + type(chunk).__name__)
                chunks.append(bytes(chunk))
            return b"".join(chunks), _file_object_name(recording)
        path = _path_bytes(recording)
        name = os.fsdecode(path)
        try:
            with open(path, "rb") as file:
                return file.read(), name
        except OSError as error:
            raise _audio_os_error(error, name) from None

    @staticmethod
    def _named(error: BrivelstoneError, name: str) -> BrivelstoneError:
        """The refusal of a file names it, as Index's do; the service's own do not."""
        if name and not isinstance(error, ServiceError):
            error._name_file(name)
        return error

    # The questions.

    def identify(self, recording: Union[Recording, Any], *, top_k: int = 5, start: float = 0,
                 duration: Optional[float] = None) -> List[Match]:
        """The tracks that a query matches, best first, as Index.identify
        gives them; empty for no match. A track removed from the index
        between the match and the look-up of its record is left out."""
        if isinstance(top_k, bool) or not isinstance(top_k, (int, np.integer)):
            raise TypeError("top_k must be a whole number, not " + type(top_k).__name__)
        if top_k < 1:
            raise ValueError(f"top_k must be at least 1, not {top_k}")
        cut_start, cut_duration = _cut_seconds(start, duration)
        content_type = "application/octet-stream"
        if isinstance(recording, Fingerprint):
            body, name = _raw_block_of(recording, cut_start != 0 or cut_duration is not None)
            content_type = _RAW_BLOCK_TYPE
            warnings.warn(ONE_PHASE_WARNING, UserWarning, stacklevel=2)
        else:
            body, name = self._body(recording)
        params = [("top", str(int(top_k)))] + _cut_params(cut_start, cut_duration)
        try:
            _, answer = self._call("POST", "/v1/identify", params, body, content_type)
        except BrivelstoneError as error:
            raise self._named(error, name) from None
        matches = []
        for found in answer["matches"]:
            track = self._track(int(found["id"]))
            if track is None:
                continue
            matches.append(Match(track=track, offset_seconds=found["offset_seconds"],
                                 distance=found["distance"],
                                 overlap_seconds=found["overlap_seconds"], ratio=found["ratio"],
                                 confidence=found["confidence"]))
        return matches

    def compare(self, a: Union[Recording, Any], b: Union[Recording, Any], *, start: float = 0,
                duration: Optional[float] = None) -> Comparison:
        """Compares two recordings on the service, as brivelstone.compare
        does here: ``start`` and ``duration`` cut ``b``."""
        cut_start, cut_duration = _cut_seconds(start, duration)
        reference, reference_name = self._body(a)
        query, query_name = self._body(b)
        body, content_type = _form([("reference", os.path.basename(reference_name), reference),
                                    ("query", os.path.basename(query_name), query)])
        _, answer = self._call("POST", "/v1/compare", _cut_params(cut_start, cut_duration), body,
                               content_type)
        return Comparison(same=answer["same"], offset_seconds=answer["offset_seconds"],
                          distance=answer["distance"], overlap_seconds=answer["overlap_seconds"],
                          overlap_frames=answer["overlap_frames"], ratio=answer["ratio"],
                          confidence=answer["confidence"], phase=answer["phase"])

    def add(self, recording: Union[Recording, Any], *, name: Optional[PathLike] = None,
            metadata: Optional[Mapping[str, str]] = None) -> AddOutcome:
        """Adds a recording to the service's index under ``name`` (by default
        a file's path here, absolute and with links followed, as Index.add
        stores it). Needs the service's token. Adding unchanged bytes under
        the same name again does nothing ("unchanged")."""
        if name is None:
            if isinstance(recording, (tuple, Fingerprint)) or _is_file_object(recording):
                raise ValueError("a recording in memory or a file object needs a name= to be "
                                 "stored under")
            stored = os.path.realpath(os.fsdecode(_path_bytes(recording)))
        else:
            stored = os.fsdecode(_path_bytes(name))
        pairs = [(str(key), str(value)) for key, value in (metadata or {}).items()]
        if "\0" in stored:
            raise ValueError("a track's name holds a NUL byte, which an index cannot store")
        if any("\0" in key or "\0" in value for key, value in pairs):
            raise ValueError("metadata holds a NUL byte, which an index cannot store")
        if any(not key or "=" in key for key, _ in pairs):
            raise ValueError("a metadata key is a word without '='")
        body, shown = self._body(recording)
        params: List[Tuple[str, Union[str, bytes]]] = [("path", os.fsencode(stored))]
        params += [("meta", f"{key}={value}") for key, value in pairs]
        try:
            _, answer = self._call("POST", "/v1/tracks", params, body, write=True)
        except BrivelstoneError as error:
            raise self._named(error, shown) from None
        return AddOutcome(answer["result"], answer["id"])

    def get(self, track: TrackKey) -> Optional[Track]:
        """The track with this id, name or path (a relative path as add()
        stores it), or None."""
        if isinstance(track, Track):
            track = track.id
        if isinstance(track, bool):
            raise TypeError("a track is an id, a Track or a path, not a bool")
        if isinstance(track, (int, np.integer)):
            return self._track(int(track))
        if not isinstance(track, (str, bytes, os.PathLike)):
            raise TypeError("a track is an id, a Track or a path (str, bytes or os.PathLike), "
                            "not " + type(track).__name__)
        name = os.fsdecode(track)
        if "\0" in name:
            return None
        found = self._track_at(name)
        if found is None:
            resolved = os.path.realpath(name)
            if resolved != name:
                found = self._track_at(resolved)
        return found

    def remove(self, track: TrackKey) -> bool:
        """Removes a track by id, Track, name or path; False when there is
        none. Needs the service's token."""
        stored = self.get(track)
        if stored is None:
            return False
        try:
            self._call("DELETE", f"/v1/tracks/{stored.id}", write=True)
        except MatchError as error:
            if error.detail == "not_found":
                return False
            raise
        return True

    def __contains__(self, track: object) -> bool:
        """``path in client``: whether get() finds it."""
        return self.get(track) is not None  # type: ignore[arg-type]

    def _track(self, track_id: int) -> Optional[Track]:
        if track_id < 1:
            return None
        return self._track_or_none(f"/v1/tracks/{track_id}", ())

    def _track_at(self, name: str) -> Optional[Track]:
        return self._track_or_none("/v1/tracks", [("path", os.fsencode(name))])

    def _track_or_none(self, path: str, params: Iterable[Tuple[str, Union[str, bytes]]]
                       ) -> Optional[Track]:
        try:
            _, fields = self._call("GET", path, params)
        except MatchError as error:
            if error.detail == "not_found":
                return None
            raise
        if "path_base64" in fields:
            # A name that is not UTF-8, byte for byte, as Index gives it.
            fields = dict(fields, path=os.fsdecode(base64.b64decode(fields["path_base64"])))
        return Track._from(fields)


def _raw_block_of(recording: Fingerprint, cut: bool) -> Tuple[bytes, str]:
    """A fingerprint's Raw block as identify sends it, checked as Index checks it."""
    if recording.raw is None:
        raise ValueError("a fingerprint compares only when it holds the Raw block: make it "
                         "with raw=True, settings={'FRAME_COUNT': 0}")
    if cut:
        raise ValueError("start and duration cut audio; a fingerprint is already made: "
                         "give the file or the samples")
    return recording.raw, ""


def _cut_params(start: float, duration: Optional[float]) -> List[Tuple[str, str]]:
    params = []
    if start:
        params.append(("start", repr(start)))
    if duration is not None:
        params.append(("duration", repr(duration)))
    return params


def _audio_os_error(error: OSError, name: str) -> BrivelstoneError:
    """A file that cannot be read here, as Index raises it (an AudioError
    that is also the OSError subclass for its errno)."""
    made = _system_error("AudioError", f"{name}: cannot open: {error.strerror or error}", 0, 0,
                         "", "cannot_open", error.errno or 0)
    made.filename = name
    return made

