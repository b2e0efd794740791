# SPDX-License-Identifier: Apache-2.0
"""``python -m brivelstone``: the program's main commands, from the package.

::

    python -m brivelstone fingerprint song.flac
    python -m brivelstone compare song.flac clip.wav --start 30 --duration 10
    python -m brivelstone index add library.db *.flac
    python -m brivelstone identify library.db clip.wav --format json

The lines are the program's (its text lines, or its JSON objects with the
fields these commands share); a file that fails is one line on standard
error and exit status 1 (with ``--format json`` also its error record in its
place, as the program writes it), a usage error status 2. Where the program is
installed, it has every command and option.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, Callable, Dict, List, Optional, Sequence, TextIO

from . import (BrivelstoneError, Index, compare, fingerprint_file, load_module)

_PROGRAM = "brivelstone"


def _json(fields: Dict[str, Any]) -> str:
    return json.dumps(fields, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def _seconds(value: float) -> float:
    return round(value, 3)


# The kinds of the program's JSON error records; a failure of another sort
# (an index that cannot be used, a track that is not there) has none.
_RECORD_KINDS = frozenset(("cannot_open", "unsupported_format", "decode_failed", "too_short",
                           "no_signal", "refused"))


def _record_kind(error: Exception) -> Optional[str]:
    detail = getattr(error, "detail", "")
    if detail in _RECORD_KINDS:
        return detail
    return "cannot_open" if isinstance(error, OSError) else None


def _fingerprint(options: argparse.Namespace, out: TextIO, fail: Callable[[str, Exception], None]
                 ) -> None:
    settings = {"FRAME_COUNT": options.frames} if options.frames is not None else None
    for path in options.files:
        try:
            result = fingerprint_file(path, settings=settings, module=options.loaded)
        except (BrivelstoneError, OSError, ValueError) as error:
            fail(path, error)
            continue
        values = [int(value) for value in result.values]
        if options.format == "json":
            print(json.dumps({"path": path, "algorithm": result.algorithm,
                              "version": result.version, "values": values,
                              "offset_ms": result.offset_ms, "duration_ms": result.duration_ms},
                             separators=(",", ":"), ensure_ascii=False), file=out)
        else:
            print(path + "\t" + " ".join(str(value) for value in values), file=out)


def _compare(options: argparse.Namespace, out: TextIO, fail: Callable[[str, Exception], None]
             ) -> None:
    try:
        found = compare(options.a, options.b, start=options.start, duration=options.duration,
                        module=options.loaded)
    except (BrivelstoneError, OSError, ValueError) as error:
        fail("", error)
        return
    if options.format == "json":
        print(_json({"reference": options.a, "query": options.b, "same": found.same,
                     "offset_seconds": _seconds(found.offset_seconds),
                     "distance": round(found.distance, 4),
                     "overlap_seconds": _seconds(found.overlap_seconds),
                     "overlap_frames": found.overlap_frames, "phase": found.phase,
                     "ratio": round(found.ratio, 4),
                     "confidence": round(found.confidence, 3)}), file=out)
    else:
        verdict = "same" if found.same else "different"
        print(f"{options.a}\t{options.b}\t{verdict}\toffset {found.offset_seconds:.3f} s\t"
              f"distance {found.distance:.4f}\toverlap {found.overlap_seconds:.1f} s\t"
              f"confidence {found.confidence:.3f}", file=out)


def _identify(options: argparse.Namespace, out: TextIO, fail: Callable[[str, Exception], None]
              ) -> None:
    with Index(options.index, mode="r", module=options.loaded) as index:
        for query in options.queries:
            try:
                matches = index.identify(query, top_k=options.top, start=options.start,
                                         duration=options.duration)
            except (BrivelstoneError, OSError, ValueError) as error:
                fail(query, error)
                continue
            if options.format == "json":
                print(_json({"path": query, "matches": [
                    {"id": match.track.id, "path": match.track.path,
                     "offset_seconds": _seconds(match.offset_seconds),
                     "distance": round(match.distance, 4),
                     "overlap_seconds": _seconds(match.overlap_seconds),
                     "confidence": round(match.confidence, 3),
                     "ratio": round(match.ratio, 4),
                     "metadata": match.track.metadata} for match in matches]}), file=out)
            elif not matches:
                print(f"{query}\tno match", file=out)
            for match in matches if options.format != "json" else []:
                print(f"{query}\t{match.track.id}\t{match.track.path}\toffset "
                      f"{match.offset_seconds:.3f} s\tdistance {match.distance:.4f}\t"
                      f"confidence {match.confidence:.3f}", file=out)


def _index(options: argparse.Namespace, out: TextIO, fail: Callable[[str, Exception], None]
           ) -> None:
    mode = "c" if options.action == "add" else "r" if options.action in ("list", "stats") \
        else "w"
    with Index(options.index, mode=mode, module=options.loaded) as index:
        if options.action == "add":
            for path, outcome in zip(options.files, index.add_all(options.files)):
                if isinstance(outcome, Exception):
                    fail(path, outcome)
                elif options.format == "json":
                    print(_json({"path": path, "result": outcome.result, "id": outcome.id}),
                          file=out)
                else:
                    print(f"{path}\t{outcome.result}\t{outcome.id}", file=out)
        elif options.action == "list":
            for track in index:
                if options.format == "json":
                    print(_json({"id": track.id, "path": track.path,
                                 "content_hash": track.content_hash,
                                 "duration_seconds": track.duration_seconds,
                                 "metadata": track.metadata}), file=out)
                else:
                    # Then each metadata key=value, as the program lists them.
                    pairs = "".join(f"\t{key}={value}" for key, value in track.metadata.items())
                    print(f"{track.id}\t{track.path}\t{track.duration_seconds:.1f} s\t"
                          f"{track.content_hash}{pairs}", file=out)
        elif options.action == "stats":
            stats = index.stats()
            if options.format == "json":
                print(_json({"path": options.index, "tracks": stats.tracks,
                             "frames": stats.frames, "postings": stats.postings,
                             "bytes": stats.bytes, "schema_version": stats.schema_version,
                             "unusable_tracks": stats.unusable_tracks}), file=out)
            else:
                print(f"{options.index}\t{stats.tracks} tracks\t"
                      f"{stats.total_seconds / 3600:.2f} h\t{stats.bytes} bytes\t"
                      f"schema {stats.schema_version}", file=out)
        else:
            for name in options.tracks:
                key: Any = int(name) if name.isdigit() else name
                track = index.get(key)
                if track is None or not index.remove(track.id):
                    fail(name, LookupError("no such track in the index"))
                    continue
                print(f"removed\t{track.id}\t{track.path}", file=out)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=f"python -m {_PROGRAM}",
                                     description="Audio fingerprints: the program's main "
                                                 "commands, from the Python package.")
    parser.add_argument("--module", help="the module to load (default: the one installed "
                                         "with the package)")
    commands = parser.add_subparsers(dest="command", required=True)

    def formatted(sub: argparse.ArgumentParser) -> argparse.ArgumentParser:
        sub.add_argument("-f", "--format", choices=("text", "json"), default="text",
                         help="output format: text or json")
        return sub

    def cut(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--start", type=float, default=0.0,
                         help="seconds to skip at the start of a query")
        sub.add_argument("--duration", type=float, default=None,
                         help="seconds of the query to use")

    sub = formatted(commands.add_parser("fingerprint", help="fingerprint audio files"))
    sub.add_argument("--frames", type=int, default=None, help="FRAME_COUNT: frames to analyse")
    sub.add_argument("files", nargs="+", metavar="FILE")
    sub.set_defaults(run=_fingerprint)

    sub = formatted(commands.add_parser("compare", help="are two recordings the same music?"))
    sub.add_argument("a", metavar="A", help="the reference recording")
    sub.add_argument("b", metavar="B", help="the recording compared with it")
    cut(sub)
    sub.set_defaults(run=_compare)

    sub = formatted(commands.add_parser("identify", help="find queries in an index"))
    sub.add_argument("index", metavar="DB")
    sub.add_argument("queries", nargs="+", metavar="QUERY")
    sub.add_argument("--top", type=int, default=5, help="matches per query")
    cut(sub)
    sub.set_defaults(run=_identify)

    index = commands.add_parser("index", help="build and inspect an index")
    actions = index.add_subparsers(dest="action", required=True)
    sub = formatted(actions.add_parser("add", help="add files"))
    sub.add_argument("index", metavar="DB")
    sub.add_argument("files", nargs="+", metavar="FILE")
    sub = formatted(actions.add_parser("list", help="list the tracks"))
    sub.add_argument("index", metavar="DB")
    sub = formatted(actions.add_parser("stats", help="the index's size"))
    sub.add_argument("index", metavar="DB")
    sub = formatted(actions.add_parser("remove", help="remove tracks by id or path"))
    sub.add_argument("index", metavar="DB")
    sub.add_argument("tracks", nargs="+", metavar="TRACK")
    index.set_defaults(run=_index)
    return parser


def main(argv: Optional[Sequence[str]] = None, out: TextIO = sys.stdout,
         err: TextIO = sys.stderr) -> int:
    """Runs one command; the exit status (0, 1 when something failed, 2 for usage)."""
    options = _parser().parse_args(argv)
    failed: List[str] = []

    def fail(path: str, error: Exception) -> None:
        text = str(error) or type(error).__name__
        # The package's messages name their file already.
        named = text if not path or text.startswith(path + ": ") else f"{path}: {text}"
        print(f"{_PROGRAM}: {named}", file=err)
        failed.append(path)
        # compare names neither file: the error knows which it is about.
        subject = path or getattr(error, "filename", None) or ""
        kind = _record_kind(error)
        if getattr(options, "format", "text") == "json" and subject and kind:
            why = text[len(subject) + 2:] if text.startswith(subject + ": ") else text
            print(_json({"path": subject, "error": {"kind": kind, "message": why}}), file=out)

    try:
        options.loaded = load_module(options.module) if options.module else None
        options.run(options, out, fail)
    except (BrivelstoneError, OSError, ValueError) as error:
        fail("", error)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
