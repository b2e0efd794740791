# SPDX-License-Identifier: Apache-2.0
"""Fingerprinting many files on the workers of a Dask cluster into one index.

::

    from brivelstone.cluster import index_files
    outcomes = index_files("postgresql://indexer@db.example/music", ["/srv/music"],
                           scheduler="tcp://scheduler.example:8786")
    failed = [outcome for outcome in outcomes if outcome.error]

The inputs (files, and folders with every file under them, as ``brivelstone
index add`` takes them) are split into tasks of a few files each. A worker
hashes each file of its task, skips those the index already holds with the
same content, fingerprints the others and writes them: into PostgreSQL
directly, the whole task in one transaction; for an SQLite file it hands the
features back and the client writes them, since SQLite has one writer. A task
is keyed by its files' paths and content hashes only, so running it again (a
worker died, the run was restarted) leaves each track once: a batch that was
not committed is rolled back, one that was is found unchanged. Paths are
stored absolute; every worker must see the files under the same paths.

``python -m brivelstone.cluster`` (or ``brivelstone-cluster``) is the command.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import tempfile
import traceback
import uuid
from dataclasses import dataclass
from typing import Callable, Dict, Iterable, List, Optional, Sequence, TextIO, Tuple
from urllib.parse import unquote

from . import _brivelstone
from ._cores import usable_cores
from ._errors import BrivelstoneError
from ._fingerprint import PathLike, load_module
from ._match import Index, _features, _store_location

__all__ = ["FileOutcome", "list_inputs", "index_files", "main"]

# Files per task when none is asked for: enough tasks to keep every worker
# busy to the end, few enough that each transaction carries a useful batch.
_TASKS_PER_WORKER = 4
_MAX_TASK_FILES = 50
# The local cluster's dashboard: on this machine only, on a free port.
LOCAL_DASHBOARD = "127.0.0.1:0"


@dataclass(frozen=True)
class FileOutcome:
    """What became of one input: ``result`` is "added", "replaced",
    "unchanged", "moved" (a server index only: the file's track was stored
    under a path where no file is any more) or "failed" (then ``error`` says
    why and ``id`` is None)."""

    path: str
    result: str
    id: Optional[int] = None
    error: Optional[str] = None


def _add_folder(folder: str, out: List[str]) -> None:
    """The files under ``folder``, depth first, each folder's entries in byte
    order of their names; links to folders are not followed (no loops), links
    to files are; a folder that cannot be read stays, to fail in its place."""
    stack: List[List[str]] = []

    def listed(directory: str) -> bool:
        try:
            names = sorted(os.listdir(directory), key=os.fsencode, reverse=True)
        except OSError:
            return False
        stack.append([os.path.join(directory, name) for name in names])
        return True

    if not listed(folder):
        out.append(folder)
        return
    while stack:
        if not stack[-1]:
            stack.pop()
            continue
        entry = stack[-1].pop()
        if os.path.isdir(entry) and not os.path.islink(entry):
            if not listed(entry):
                out.append(entry)
        elif os.path.isfile(entry):
            out.append(entry)


def list_inputs(inputs: Iterable[PathLike], files_from: Optional[PathLike] = None) -> List[str]:
    """The files to index, as ``brivelstone index add`` takes them: files as
    named, then one path per line of ``files_from``, each folder replaced by
    every file under it; each as an absolute path. Names that do not exist
    are kept, so each gets its own error."""
    named = [os.fsdecode(item) for item in inputs]
    if files_from is not None:
        with open(files_from, encoding="utf-8", errors="surrogateescape") as listing:
            named += [line.rstrip("\n") for line in listing if line.strip()]
    found: List[str] = []
    for name in named:
        if os.path.isdir(name):
            _add_folder(name, found)
        else:
            found.append(name)
    # Each under the path the program and Index.add store it under.
    return [os.fsdecode(_brivelstone.index_path_of(os.fsencode(path))) for path in found]


def _error_text(error: BaseException, path: Optional[str] = None) -> str:
    """The error in plain words; about ``path``, without the path it names
    (the report puts it before)."""
    text = str(error) or type(error).__name__
    if path is not None and getattr(error, "filename", None) is not None and \
            text.startswith(f"{error.filename}: "):  # type: ignore[attr-defined]
        text = text[len(error.filename) + 2:]  # type: ignore[attr-defined]
    return text


def _module_for(module_path: Optional[str]):
    return load_module(module_path) if module_path else None


def _without_password(url: str) -> Tuple[str, Optional[str]]:
    """A PostgreSQL URL without its password (of the user part, or a
    ``password`` query parameter however its name is %-encoded), and that
    password as libpq reads it (None when there is none). Task arguments
    travel to the scheduler and the workers, and Dask writes them into its
    logs when a task fails: they carry the URL without it."""
    if "://" not in url:
        # A key=value connection string: its password cannot be lifted out
        # safely (quotes, escapes), so it may not hold one.
        if _brivelstone.printable_location(url) != url:
            raise ValueError("the connection string's password would travel in every task: give "
                             "it to the workers through PGPASSFILE or PGPASSWORD")
        return url, None
    start = url.index("://") + 3
    password = None
    stop = min((at for at in (url.find("@", start), url.find("/", start)) if at >= 0),
               default=-1)
    if stop >= 0 and url[stop] == "@":
        user, colon, secret = url[start:stop].partition(":")
        if colon:
            password = unquote(secret)
            url = url[:start] + user + url[stop:]
    base, question, query = url.partition("?")
    if question:
        kept = []
        for parameter in query.split("&"):
            key = unquote(parameter.partition("=")[0])
            if key == "password":
                password = unquote(parameter.partition("=")[2])
            elif "password" in key.lower():
                raise ValueError(f"the URL's parameter {key} would travel in every task: give it "
                                 "to the workers another way (their environment)")
            else:
                kept.append(parameter)
        url = base + ("?" + "&".join(kept) if kept else "")
    if _brivelstone.printable_location(url) != url:
        # What libpq would not read as a password, its writer may have meant as one.
        raise ValueError("the URL's password holds a '/', '?' or '@': write them %-encoded")
    return url, password


def _password_file(folder: str, password: str) -> str:
    """A libpq password file (0600 from the start) for the local workers."""
    if "\n" in password:
        raise ValueError("a password with a line break cannot be handed to the workers")
    path = os.path.join(folder, "pgpass")
    escaped = password.replace("\\", "\\\\").replace(":", "\\:")
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as file:
        file.write(f"*:*:*:*:{escaped}\n")
    return path


def _index_task(location: str, paths: Sequence[str], module_path: Optional[str]) -> List[tuple]:
    """On a worker: a task's files into a server index, in one transaction."""
    with Index(location, mode="w", module=_module_for(module_path)) as index:
        outcomes = index.add_all(paths, jobs=1)
    return [("failed", None, _error_text(item, path)) if isinstance(item, Exception)
            else (item.result, item.id, None) for path, item in zip(paths, outcomes)]


def _features_task(paths: Sequence[str], known: Dict[str, str],
                   module_path: Optional[str]) -> List[tuple]:
    """On a worker: a task's features, for the client to write (SQLite).
    ``known`` maps a stored path to its content hash: a file that still has
    it is only hashed, for the client's index to settle."""
    module = _module_for(module_path)
    answers: List[tuple] = []
    for path in paths:
        try:
            stored = known.get(path)
            if stored is not None and os.path.isfile(path):
                content_hash = _brivelstone.content_hash_of_file(os.fsencode(path))
                if content_hash == stored:
                    answers.append(("hashed", path, content_hash))
                    continue
            features = _features(path, False, module)
            # With the file's tags and duration, as add() stores them.
            answers.append(("features", (path, features.content_hash, features.duration_seconds,
                                         _brivelstone.with_tags([], features), features)))
        except (ValueError, OSError, BrivelstoneError) as error:
            answers.append(("failed", _error_text(error, path)))
    return answers


def _task_size(count: int, workers: int, asked: Optional[int]) -> int:
    if asked is not None:
        if asked < 1:
            raise ValueError(f"a task holds at least one file, not {asked}")
        return asked
    return max(1, min(_MAX_TASK_FILES, math.ceil(count / max(1, workers * _TASKS_PER_WORKER))))


def _write_features(index: Index, answers: List[tuple]) -> List[FileOutcome]:
    """The client's half for SQLite: the index settles each file by its
    content hash under the path the worker read it by (the client may not
    see the files, so nothing is taken for moved), and the rest is written
    in one transaction per task."""
    settled: List[Optional[tuple]] = []  # (result, id, error), or None while unwritten
    batch = []
    for answer in answers:
        if answer[0] == "failed":
            settled.append(("failed", None, answer[1]))
            continue
        path, content_hash = (answer[1], answer[2]) if answer[0] == "hashed" else answer[1][:2]
        outcome = index._handle.admit(os.fsencode(path), path, content_hash)[1]
        if outcome is not None:
            settled.append((outcome[0], outcome[1], None))
        elif answer[0] == "features":
            settled.append(None)
            batch.append(answer[1])
        else:
            settled.append(("failed", None, "it changed while the run went on: add it again"))
    written = iter(index._handle.add(batch)) if batch else iter(())
    return [item if item is not None else (*next(written), None) for item in settled]


def _run_tasks(client, location: str, server: bool, index: Index, chunks: List[List[str]],
               module_path: Optional[str], progress: Optional[Callable[[int, int], None]]
               ) -> Dict[int, List[tuple]]:
    from distributed import as_completed

    run = uuid.uuid4().hex
    futures = {}
    for number, chunk in enumerate(chunks):
        key = f"brivelstone-index-{run}-{number}"
        if server:
            future = client.submit(_index_task, location, chunk, module_path, key=key)
        else:
            known = {}
            for path in chunk:
                stored = index._handle.find_path(path)
                if stored is not None:
                    known[path] = stored["content_hash"]
            future = client.submit(_features_task, chunk, known, module_path, key=key)
        futures[future] = number
    total = sum(len(chunk) for chunk in chunks)
    done = 0
    answers: Dict[int, List[tuple]] = {}
    for future in as_completed(list(futures)):
        number = futures[future]
        chunk = chunks[number]
        try:
            result = future.result()
            answers[number] = result if server else _write_features(index, result)
        except Exception as error:  # the task's store failed, or its workers kept dying
            why = _error_text(error)
            if type(error).__name__ == "KilledWorker":
                why = "the workers that ran it died"
            answers[number] = [("failed", None, why)] * len(chunk)
        done += len(chunk)
        if progress is not None:
            progress(done, total)
        future.release()
    return answers


def index_files(location: PathLike, inputs: Iterable[PathLike], *,
                scheduler: Optional[str] = None, workers: Optional[int] = None,
                files_from: Optional[PathLike] = None, task_size: Optional[int] = None,
                module_path: Optional[str] = None,
                progress: Optional[Callable[[int, int], None]] = None,
                dashboard: Optional[str] = LOCAL_DASHBOARD) -> List[FileOutcome]:
    """Fingerprints ``inputs`` on a Dask cluster into the index at ``location``
    (a postgresql:// URL, a key=value connection string without a password,
    or an SQLite file, created when missing).

    ``scheduler`` is an existing scheduler's address; without one a local
    cluster of ``workers`` processes (one per core by default) runs for the
    call; its dashboard listens on ``dashboard`` (HOST:PORT; by default a
    free port of 127.0.0.1, None for none). ``progress(done, total)`` is
    called on the client as tasks finish.
    The answer holds one FileOutcome per file, in input order; a file that
    failed does not stop the others. Raises MatchError when the index cannot
    be opened.

    No task carries the URL's password: the local cluster's workers read it
    from a password file of the call, an existing scheduler's workers connect
    with their own (PGPASSFILE, PGPASSWORD, ~/.pgpass).
    """
    from distributed import Client, LocalCluster

    store = _store_location(location)
    server = _brivelstone.is_postgres_location(store)
    # The workers connect without the password in the URL: those of the
    # local cluster read it from a password file of this run, those of an
    # existing scheduler take theirs from their own environment (PGPASSFILE,
    # PGPASSWORD or ~/.pgpass).
    task_store, password = _without_password(store) if server else (store, None)
    paths = list_inputs(inputs, files_from)
    # Opened here first: a bad location fails once, before any work, and a
    # new index gets its schema before workers write into it.
    with Index(store, mode="c") as index, tempfile.TemporaryDirectory() as private:
        cluster = None
        try:
            if scheduler is None:
                import logging
                # An empty PGPASSWORD is none to libpq, which then reads the file.
                env = {"PGPASSFILE": _password_file(private, password),
                       "PGPASSWORD": ""} if password else {}
                # The scheduler and each worker serve HTTP (health, metrics)
                # even without a dashboard, and on every interface unless
                # told otherwise.
                cluster = LocalCluster(n_workers=workers or usable_cores(),
                                       threads_per_worker=1, processes=True,
                                       host="127.0.0.1",
                                       dashboard_address=dashboard or LOCAL_DASHBOARD,
                                       scheduler_kwargs={"dashboard": dashboard is not None},
                                       worker_dashboard_address=LOCAL_DASHBOARD,
                                       silence_logs=logging.ERROR, env=env)
            with Client(scheduler or cluster) as client:
                count = len(client.scheduler_info()["workers"]) or 1
                size = _task_size(len(paths), count, task_size)
                chunks = [paths[at:at + size] for at in range(0, len(paths), size)]
                answers = _run_tasks(client, task_store, server, index, chunks, module_path,
                                     progress)
        finally:
            if cluster is not None:
                cluster.close()
    outcomes: List[FileOutcome] = []
    for number, chunk in enumerate(chunks):
        for path, (result, track_id, error) in zip(chunk, answers[number]):
            outcomes.append(FileOutcome(path, result, track_id, error))
    return outcomes


def _parse(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="brivelstone-cluster",
        description="Fingerprint files on a Dask cluster into an index (a postgresql:// URL "
                    "or an SQLite file). Exit status: 0 every file indexed, 1 some failed or "
                    "the index could not be used, 2 usage error.")
    parser.add_argument("database", metavar="DB",
                        help="postgresql:// URL, key=value connection string or SQLite file")
    parser.add_argument("inputs", metavar="INPUT", nargs="*", help="files and folders")
    parser.add_argument("--files-from", metavar="LIST", help="one path per line")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing scheduler (tcp://HOST:PORT); default: a local cluster")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--task-size", type=int, metavar="N", help="files per task")
    parser.add_argument("--dashboard", metavar="HOST:PORT", default=LOCAL_DASHBOARD,
                        help="where the local cluster's dashboard listens, or 'off' "
                             "(default: a free port of 127.0.0.1)")
    parser.add_argument("--module", metavar="PATH", help="the module to load")
    parser.add_argument("--format", choices=("text", "json"), default="text")
    parser.add_argument("--quiet", action="store_true", help="no progress and no error lines")
    parser.add_argument("--log", metavar="FILE",
                        help="append Dask's, asyncio's and the workers' own messages to FILE "
                             "(default: they are dropped)")
    parser.add_argument("--verbose", action="store_true",
                        help="show Dask's, asyncio's and the workers' own messages on "
                             "standard error")
    options = parser.parse_args(argv)
    if not options.inputs and options.files_from is None:
        parser.error("give files or folders, or --files-from LIST")
    for name in ("workers", "task_size"):
        if getattr(options, name) is not None and getattr(options, name) < 1:
            parser.error(f"--{name.replace('_', '-')} takes a count of at least 1")
    if options.scheduler and options.workers:
        parser.error("--workers is for the local cluster; an existing scheduler has its own")
    if options.scheduler and options.dashboard != LOCAL_DASHBOARD:
        parser.error("--dashboard is for the local cluster; an existing scheduler has its own")
    if options.log and options.verbose:
        parser.error("--log and --verbose both say where Dask's messages go: give one")
    return options


def _program_stderr(log: Optional[str], verbose: bool) -> TextIO:
    """Where the program's own lines go: standard error. Everything else
    that the process writes there (Dask's and asyncio's loggers, Python's
    last-resort handler, the local cluster's worker processes, which inherit
    it) goes to ``log``, or nowhere, for the rest of the process: under load
    Dask reports timeouts and slow event loops there, which are no failure of
    a file. With ``verbose`` it all stays on standard error."""
    if verbose:
        return sys.stderr
    target = os.open(log or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o666)
    sys.stderr.flush()
    own = os.fdopen(os.dup(2), "w", buffering=1, encoding=sys.stderr.encoding,
                    errors="backslashreplace")
    os.dup2(target, 2)
    os.close(target)
    return own


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command. Unless --verbose, the process's standard error goes to
    --log FILE (or nowhere) from here on, and the program's lines to what it
    was."""
    options = _parse(argv)
    try:
        stderr = _program_stderr(options.log, options.verbose)
    except OSError as error:
        print(f"brivelstone-cluster: {options.log}: {error.strerror}", file=sys.stderr)
        return 1

    def show_progress(done: int, total: int) -> None:
        stderr.write(f"\r{done}/{total} files")
        if done == total:
            stderr.write("\n")
        stderr.flush()

    try:
        outcomes = index_files(
            options.database, options.inputs, scheduler=options.scheduler,
            workers=options.workers, files_from=options.files_from,
            task_size=options.task_size, module_path=options.module,
            dashboard=None if options.dashboard == "off" else options.dashboard,
            progress=None if options.quiet or not stderr.isatty() else show_progress)
    except (BrivelstoneError, OSError, ValueError) as error:
        # The store's own messages name the index without its password.
        if not options.quiet:
            print(f"brivelstone-cluster: {_error_text(error)}", file=stderr)
        return 1
    except Exception:  # a fault of this program: shown, not hidden in the log
        traceback.print_exc(file=stderr)
        return 1
    failed = False
    for outcome in outcomes:
        if outcome.error is not None:
            failed = True
            if not options.quiet:
                print(f"brivelstone-cluster: {outcome.path}: {outcome.error}", file=stderr)
            continue
        if options.format == "json":
            line = json.dumps({"path": outcome.path, "result": outcome.result, "id": outcome.id})
        else:
            line = f"{outcome.path}\t{outcome.result}\t{outcome.id}"
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
