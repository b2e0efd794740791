# SPDX-License-Identifier: Apache-2.0
# The package as typed code uses it: mypy --strict must accept all of it
# through the stubs (test_types.py), with no Any leaking into the results.
import io
import pathlib
from typing import BinaryIO, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

import brivelstone
import brivelstone.plot


def fingerprints(path: pathlib.Path, samples: npt.NDArray[np.int16]) -> List[int]:
    result: brivelstone.Fingerprint = brivelstone.fingerprint_file(path)
    values: npt.NDArray[np.int16] = result.values
    raw = brivelstone.fingerprint(samples, 44100, raw=True, settings={"FRAME_COUNT": 0})
    bands: npt.NDArray[np.float32] = raw.bands
    times: npt.NDArray[np.float64] = raw.frame_times
    seconds: float = result.offset_seconds + result.duration_seconds + float(times[0])
    floats = brivelstone.fingerprint(samples.astype(np.float64), 44100, scale=32768)
    apart: float = result.distance(floats)
    with open(path, "rb") as file:
        from_file: brivelstone.Fingerprint = brivelstone.fingerprint_file(file)
    generator = brivelstone.Generator(44100, 2, settings="<c><BV_CONFIG/></c>")
    done: bool = generator.feed(samples)
    if done and generator.complete:
        generator.result()
    generator.reset()
    known: Dict[str, str] = dict(brivelstone.known_settings())
    module: brivelstone.Module = brivelstone.default_module()
    text: str = module.path + module.description + module.version + raw.document
    del bands, seconds, apart, floats, from_file, known, text
    return [int(value) for value in values]


def matching(library: str, clip: bytes, samples: npt.NDArray[np.int16]) -> Optional[float]:
    seen: List[Tuple[float, Optional[float]]] = []

    def told(seconds: float, total: Optional[float]) -> None:
        seen.append((seconds, total))

    def counted(done: int, total: int) -> None:
        print(f"{done}/{total}")

    comparison: brivelstone.Comparison = brivelstone.compare(
        library, io.BytesIO(clip), start=1.5, duration=10)
    same: bool = comparison.same and comparison.confidence > 0.5
    with brivelstone.Index(pathlib.Path("library.db"), mode="c") as index:
        outcome: brivelstone.AddOutcome = index.add((samples, 44100), name="take",
                                                    metadata={"artist": "someone"})
        outcomes: List[Union[brivelstone.AddOutcome, Exception]] = index.add_all(
            ["a.wav", pathlib.Path("b.flac")], jobs=2, progress=counted)
        matches: List[brivelstone.Match] = index.identify(b"clip.wav", top_k=3, progress=told)
        track: Optional[brivelstone.Track] = index.get(outcome.id)
        present: bool = "a.wav" in index and len(index) > 0 and bool(index)
        paths: List[str] = [listed.path for listed in index]
        stats: brivelstone.IndexStats = index.stats()
        groups: List[List[brivelstone.Track]] = index.dedup()
        gone: List[brivelstone.Track] = index.prune(dry_run=True)
        removed: bool = index.remove(pathlib.Path("a.wav"))
        del outcomes, track, present, paths, groups, gone, removed, same
        return matches[0].offset_seconds if matches and stats.tracks else None


def errors(path: str) -> str:
    try:
        brivelstone.fingerprint_file(path)
    except FileNotFoundError as missing:
        return str(missing.filename)
    except brivelstone.TooShortError as short:
        return short.detail
    except brivelstone.AudioError as audio:
        code: Optional[int] = audio.errno
        return f"{audio.status} {audio.code} {code}"
    return ""


def pictures(result: brivelstone.Fingerprint, reference: str, query: BinaryIO) -> None:
    brivelstone.plot.bands(result)
    brivelstone.plot.comparison(reference, query, start=2)


def service(url: str, clip: pathlib.Path, samples: npt.NDArray[np.int16]) -> List[str]:
    with brivelstone.Client(url, token="a-token", timeout=30.0) as client:
        matches: List[brivelstone.Match] = client.identify(clip, top_k=3, start=1.5,
                                                           duration=10)
        with open(clip, "rb") as file:
            comparison: brivelstone.Comparison = client.compare((samples, 44100), file)
        outcome: brivelstone.AddOutcome = client.add(clip, name="take",
                                                     metadata={"artist": "someone"})
        track: Optional[brivelstone.Track] = client.get(outcome.id)
        removed: bool = client.remove(pathlib.Path("take")) and "take" in client
        where: str = client.url
        try:
            client.get(1)
        except brivelstone.ServiceError as refused:
            why: str = refused.kind
            status: int = refused.http_status
            wait: Optional[float] = refused.retry_after
            del why, status, wait
        del comparison, track, removed
        return [where] + [match.track.path for match in matches]
