# SPDX-License-Identifier: Apache-2.0
# compare and the index, over the matching library, from arrays and files.
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import pytest

import brivelstone
from conftest import music, write_wav

RATE = 22050


@pytest.fixture(scope="module")
def songs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("songs")
    recordings = {}
    for seed in range(3):
        pcm = music(40, RATE, 2, seed=100 + seed)
        path = str(folder / f"song{seed}.wav")
        write_wav(path, pcm, RATE)
        recordings[path] = pcm
    return recordings


def excerpt(pcm, start, seconds):
    return pcm[int(start * RATE):int((start + seconds) * RATE)]


@pytest.mark.parametrize("start, gain", [(0, 1.0), (7.3, 0.5), (21.6, 1.0)])
def test_compare_finds_an_excerpt_where_it_lies(songs, start, gain):
    path, pcm = next(iter(songs.items()))
    clip = (excerpt(pcm, start, 15) * gain).astype(np.int16)
    result = brivelstone.compare(path, (clip, RATE))
    assert result.same and result.confidence >= 0.5
    assert result.offset_seconds == pytest.approx(start, abs=0.3)


def test_compare_of_different_music_is_not_the_same(songs):
    (first, _), (_, other) = list(songs.items())[:2]
    result = brivelstone.compare(first, (excerpt(other, 5, 15), RATE))
    assert not result.same and result.confidence < 0.5


def test_compare_takes_raw_fingerprints(songs):
    path, pcm = next(iter(songs.items()))
    reference = brivelstone.fingerprint_file(path, raw=True,
                                             settings=brivelstone.MATCHING_SETTINGS)
    assert brivelstone.compare(reference, (excerpt(pcm, 10, 15), RATE)).same
    # The module's own frames and bands are not the matcher's.
    default = brivelstone.fingerprint_file(path, raw=True, settings={"FRAME_COUNT": 0})
    with pytest.raises(ValueError, match="MATCHING_SETTINGS"):
        brivelstone.compare(default, (excerpt(pcm, 10, 15), RATE))
    with pytest.raises(ValueError, match="a.distance\\(b\\)"):
        brivelstone.compare(brivelstone.fingerprint(pcm, RATE), path)


@pytest.mark.parametrize("query, error, detail", [
    ((np.zeros((RATE * 20, 2), np.int16), RATE), brivelstone.NoSignalError, "no_signal"),
    ((music(2, RATE, 2, seed=5), RATE), brivelstone.TooShortError, "too_short"),
    # 1000 samples at 1 Hz would be 17 minutes of analysis: refused at once.
    ((np.random.default_rng(6).integers(-8000, 8000, (1000, 2)).astype(np.int16), 1),
     brivelstone.MatchError, "rate_too_low"),
])
def test_compare_of_unusable_queries(songs, query, error, detail):
    with pytest.raises(error) as raised:
        brivelstone.compare(next(iter(songs)), query)
    assert raised.value.detail == detail


def test_a_recording_longer_than_the_module_keeps_is_refused_not_cut(tmp_path):
    # 5 hours at the lowest rate matching takes, all but 20 s of music a
    # hole in the file: the module keeps about 4.7 hours of frames, and an
    # index of the beginning alone would never find the rest.
    rate, seconds = 4000, 5 * 3600
    path = str(tmp_path / "day.wav")
    write_wav(path, music(20, rate, 1, seed=9), rate)
    data_bytes = rate * 2 * seconds
    with open(path, "r+b") as file:
        file.seek(4)
        file.write((36 + data_bytes).to_bytes(4, "little"))
        file.seek(40)
        file.write(data_bytes.to_bytes(4, "little"))
        file.truncate(44 + data_bytes)
    with brivelstone.Index(tmp_path / "day.db") as index:
        with pytest.raises(brivelstone.MatchError, match="too long") as raised:
            index.add(path)
        assert raised.value.detail == "too_long" and len(index) == 0


def test_index_round_trip(songs, tmp_path):
    database = tmp_path / "library.db"
    paths = list(songs)
    with brivelstone.Index(database) as index:
        added = index.add_all(paths + [str(tmp_path / "missing.wav")], jobs=4)
        assert [outcome.result for outcome in added[:3]] == ["added"] * 3
        assert isinstance(added[3], brivelstone.AudioError)
        assert index.add(paths[0], metadata={"artist": "A"}).result == "unchanged"
    with brivelstone.Index(f"sqlite://{database}", mode="r") as index:
        tracks = list(index)
        assert [track.path for track in tracks] == paths
        assert all(track.duration_seconds == pytest.approx(40) for track in tracks)
        stats = index.stats()
        assert (stats.tracks, stats.band_count, stats.schema_version) == (3, 16, 2)
        for track in tracks:
            matches = index.identify((excerpt(songs[track.path], 12.5, 12), RATE), top_k=3)
            assert [match.track.id for match in matches] == [track.id]
            assert matches[0].offset_seconds == pytest.approx(12.5, abs=0.3)
        assert index.identify((music(20, RATE, 2, seed=77), RATE)) == []
    with brivelstone.Index(database, mode="w") as index:
        copy = index.add((songs[paths[1]], RATE), name="copy", metadata={"note": "dup"})
        groups = index.dedup()
        assert [[track.id for track in group] for group in groups] == \
            [[tracks[1].id, copy.id]]
        assert index.get("copy").metadata == {"note": "dup"}
        assert index.remove(paths[0]) and not index.remove(paths[0])
        assert index.add(paths[0]).result == "added" and len(index) == 4


def test_prune_removes_the_tracks_whose_files_are_gone(songs, tmp_path):
    paths = []
    for i, song in enumerate(list(songs)[:2]):
        paths.append(str(tmp_path / f"song{i}.wav"))
        shutil.copyfile(song, paths[-1])
    with brivelstone.Index(tmp_path / "library.db") as index:
        index.add_all(paths)
        index.add((songs[next(iter(songs))], RATE), name="take", metadata={"note": "memory"})
        os.remove(paths[0])
        assert [track.path for track in index.prune(dry_run=True)] == [paths[0]]
        assert len(index) == 3
        pruned = index.prune()
        assert [track.path for track in pruned] == [paths[0]]
        assert [track.path for track in index] == [paths[1], "take"]
        assert index.prune() == []


@pytest.mark.parametrize("store", ["memory", "sqlite", "postgresql"])
def test_every_store_keeps_and_finds_tracks(songs, tmp_path, store):
    if store == "postgresql":
        location = os.environ.get("BRIVELSTONE_TEST_PG_URL")
        if not location:
            pytest.fail("BRIVELSTONE_TEST_PG_URL is not set: run these tests through ctest, "
                        "which starts a server with scripts/with-postgres")
    else:
        location = ":memory:" if store == "memory" else str(tmp_path / "index.db")
    paths = list(songs)
    with brivelstone.Index(location) as index:
        for path in paths:
            index.remove(path)  # a server keeps what an earlier run left
        assert [outcome.result for outcome in index.add_all(paths)] == ["added"] * 3
        track = index.get(paths[2])
        matches = index.identify((excerpt(songs[paths[2]], 20, 12), RATE))
        assert [match.track for match in matches] == [track]
        assert index.remove(track.id) and index.identify((excerpt(songs[paths[2]], 20, 12),
                                                          RATE)) == []
        assert {t.path for t in index} >= set(paths[:2])
    if store != "memory":  # the tracks are where the location says, for the next opening
        with brivelstone.Index(location, mode="r") as index:
            assert {t.path for t in index} >= set(paths[:2]) and index.get(paths[2]) is None


@pytest.mark.parametrize("store", ["sqlite", "postgresql"])
def test_a_nul_in_a_name_or_metadata_is_refused_and_replaces_nothing(songs, tmp_path, store):
    from servers import fresh_database
    location = fresh_database() if store == "postgresql" else str(tmp_path / "index.db")
    paths = list(songs)
    recording = (excerpt(songs[paths[0]], 0, 20), RATE)
    other = (excerpt(songs[paths[1]], 0, 20), RATE)
    with brivelstone.Index(location) as index:
        kept = index.add(recording, name="x", metadata={"k": "v"})
        for name, metadata in [("x\0evil", None), ("x", {"k\0": "v"}), ("x", {"k": "v\0evil"}),
                               ("\0", {})]:
            with pytest.raises(ValueError, match="NUL byte"):
                index.add(other, name=name, metadata=metadata)
        # The extension refuses it too, below the package's own check.
        features = brivelstone._match._features(other, False, None)
        with pytest.raises(ValueError, match="NUL byte"):
            index._handle.add([("x\0evil", features.content_hash, 1.0, [], features)])
        assert index.get("x\0evil") is None and not index.remove("x\0evil")
        assert [(t.id, t.path, t.metadata) for t in index] == [(kept.id, "x", {"k": "v"})]
        assert index.get("x").content_hash == index.get(kept.id).content_hash


def test_an_sqlite_index_holding_a_nul_in_a_name_stays_readable(songs, tmp_path):
    import sqlite3
    location = str(tmp_path / "older.db")
    paths = list(songs)
    with brivelstone.Index(location) as index:
        added = index.add(paths[0])
    # As an older version could store it.
    with sqlite3.connect(location) as db:
        db.execute("UPDATE tracks SET path = 'x' || char(0) || 'evil'")
    db.close()
    with brivelstone.Index(location, mode="r") as index:
        assert [t.path for t in index] == ["x\0evil"]
        assert index.get("x\0evil").id == added.id and index.get("x") is None
        assert index.identify((excerpt(songs[paths[0]], 5, 12), RATE))[0].track.path == "x\0evil"


def test_threads_compare_and_identify_as_one_thread_does(songs):
    from concurrent.futures import ThreadPoolExecutor
    paths = list(songs)
    with brivelstone.Index(":memory:") as index:
        index.add_all(paths, jobs=8)
        queries = [(excerpt(songs[path], start, 10), RATE) for path in paths
                   for start in (3.1, 17.9, 26.4)]

        def work(query):
            return brivelstone.compare(paths[0], query), index.identify(query)

        alone = [work(query) for query in queries]
        with ThreadPoolExecutor(max_workers=8) as pool:
            assert list(pool.map(work, queries)) == alone
    assert all(matches for _, matches in alone)


def test_a_changed_file_replaces_its_track_and_keeps_its_id(songs, tmp_path, monkeypatch):
    path = str(tmp_path / "changing.wav")
    write_wav(path, music(30, RATE, 1, seed=1), RATE)
    with brivelstone.Index(":memory:") as index:
        first = index.add(path)
        monkeypatch.chdir(tmp_path)  # the same file, named from its folder
        assert index.add("./changing.wav") == brivelstone.AddOutcome("unchanged", first.id)
        write_wav(path, music(30, RATE, 1, seed=2), RATE)
        assert index.add(path) == brivelstone.AddOutcome("replaced", first.id)
        assert len(index) == 1


@pytest.mark.parametrize("content, words", [(b"not a database at all" * 100, "")])
def test_a_file_that_is_not_an_index_is_a_clear_error(tmp_path, content, words):
    path = tmp_path / "junk.db"
    path.write_bytes(content)
    with pytest.raises(brivelstone.MatchError) as raised:
        brivelstone.Index(path)
    assert raised.value.detail == "store_corrupt"


def test_a_closed_index_refuses_calls():
    index = brivelstone.Index(":memory:")
    index.close()
    with pytest.raises(ValueError, match="closed"):
        index.stats()


@pytest.mark.parametrize("url", ["mysql://localhost/db", "http://x/index.db"])
def test_stores_this_build_lacks_are_named(url):
    with pytest.raises(ValueError, match="no store"):
        brivelstone.Index(url)


class Stop(Exception):
    """Raised by a progress callable to stop the work."""


@pytest.mark.parametrize("given", ["path", "file object", "samples"])
def test_identify_reports_its_progress_as_the_query_is_read(songs, given):
    path, pcm = next(iter(songs.items()))
    calls = []
    with brivelstone.Index(":memory:") as index, open(path, "rb") as file:
        index.add(path)
        query = {"path": path, "file object": file, "samples": (pcm, RATE)}[given]
        (match,) = index.identify(query, progress=lambda *told: calls.append(told))
    assert match.track.path == os.path.realpath(path)
    seconds = len(pcm) / RATE
    read = [done for done, _ in calls]
    assert read == sorted(read) and read[-1] == pytest.approx(seconds)
    # Piece by piece from a file; at once from memory.
    assert len(calls) > 1 if given != "samples" else len(calls) == 1
    # A file's length is known; a pipe's is not.
    expected = None if given == "file object" else pytest.approx(seconds)
    assert all(total == expected for _, total in calls), calls


def test_what_identifys_progress_raises_stops_the_query(songs):
    path = next(iter(songs))

    def stop(seconds, total):
        if seconds > 5:
            raise Stop(seconds)

    with brivelstone.Index(":memory:") as index:
        index.add(path)
        with pytest.raises(Stop):
            index.identify(path, progress=stop)
        with pytest.raises(TypeError, match="callable"):
            index.identify(path, progress=5)


def test_add_all_reports_each_recording_in_the_calling_thread(songs, tmp_path):
    import threading
    paths = list(songs) + [str(tmp_path / "missing.wav")]
    calls = []
    with brivelstone.Index(":memory:") as index:
        outcomes = index.add_all(paths, jobs=2, progress=lambda done, total: calls.append(
            (done, total, threading.current_thread() is threading.main_thread())))
        assert calls == [(done, len(paths), True) for done in range(1, len(paths) + 1)]
        assert [type(outcome).__name__ for outcome in outcomes] == \
            ["AddOutcome"] * len(songs) + ["AudioFileNotFoundError"]
        calls.clear()
        # Unchanged files count too.
        index.add_all(paths[:1], progress=lambda *told: calls.append(told))
        assert calls == [(1, 1)]


def test_add_all_takes_its_default_threads_from_the_affinity_mask(songs, tmp_path):
    # Pinned to one core, the default is one worker thread, not one per core
    # of the machine (as the program's --jobs).
    script = (
        "import os, sys, threading, brivelstone\n"
        "os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})\n"
        "seen = set()\n"
        "def progress(done, total):\n"
        "    seen.update(t.name for t in threading.enumerate() if t.name.startswith('ThreadPool'))\n"
        "with brivelstone.Index(':memory:') as index:\n"
        "    index.add_all(sys.argv[1:], progress=progress)\n"
        "print(len(seen))\n")
    paths = list(songs) * 2
    counted = subprocess.run([sys.executable, "-c", script, *paths], check=True,
                             capture_output=True, text=True).stdout
    assert counted.strip() == "1"


def test_what_add_alls_progress_raises_adds_nothing(songs):
    def stop(done, total):
        raise Stop(done)

    with brivelstone.Index(":memory:") as index:
        with pytest.raises(Stop):
            index.add_all(list(songs), jobs=2, progress=stop)
        assert len(index) == 0


def write_tagged_wav(path: str, samples: np.ndarray, rate: int, tags: dict) -> None:
    """A WAV file with an INFO list of tags after its samples, as taggers write them."""
    write_wav(path, samples, rate)
    listed = b"INFO"
    for key, text in tags.items():
        data = text.encode("utf-8") + b"\0"
        data += b"\0" * (len(data) % 2)
        listed += key + struct.pack("<I", len(data)) + data
    with open(path, "r+b") as file:
        file.seek(0, os.SEEK_END)
        file.write(b"LIST" + struct.pack("<I", len(listed)) + listed)
        size = file.tell()
        file.seek(4)
        file.write(struct.pack("<I", size - 8))


def test_add_stores_a_files_tags_and_duration_unless_told(songs, tmp_path):
    path = str(tmp_path / "tagged.wav")
    write_tagged_wav(path, songs[next(iter(songs))], RATE,
                     {b"INAM": "A title", b"IART": "Someone", b"IPRD": "An album"})
    tagged = {"title": "A title", "artist": "Someone", "album": "An album", "duration": "40.000"}
    cases = [
        ({}, True, tagged),
        ({"artist": "Given", "year": "2027"}, True,
         {**tagged, "artist": "Given", "year": "2027"}),
        ({"year": "2027"}, False, {"year": "2027"}),
    ]
    for number, (metadata, tags, expected) in enumerate(cases):
        with brivelstone.Index(tmp_path / f"index{number}.db") as index:
            added = index.add(path, metadata=metadata, tags=tags)
            assert index.get(added.id).metadata == expected
        with brivelstone.Index(tmp_path / f"all{number}.db") as index:
            if not metadata:
                [added] = index.add_all([path], tags=tags)
                assert index.get(added.id).metadata == expected
