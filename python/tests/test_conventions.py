# SPDX-License-Identifier: Apache-2.0
# The conventions Python users rely on: paths of every type on every method,
# relative ones finding what they added, `in`, the OSError subclasses with
# errno and filename, messages that name their file, short reprs and values
# that stay read-only after pickling.
import errno
import json
import os
import pathlib
import pickle
import subprocess
import warnings

import numpy as np
import pytest

import brivelstone
from conftest import music, write_wav

RATE = 22050

# A path as each type a caller may hold it.
PATH_TYPES = {
    "str": lambda text: text,
    "bytes": os.fsencode,
    "PathLike": pathlib.Path,
}


@pytest.fixture(scope="module")
def song(tmp_path_factory):
    folder = tmp_path_factory.mktemp("song")
    write_wav(str(folder / "song.wav"), music(30, RATE, 1, seed=7), RATE)
    write_wav(str(folder / "short.wav"), music(1, RATE, 1, seed=8), RATE)
    return folder


@pytest.fixture
def here(song, tmp_path, monkeypatch):
    """A folder holding the song, a link to it and a short recording, made
    the current one, so that relative paths name them."""
    for name in ("song.wav", "short.wav"):
        (tmp_path / name).write_bytes((song / name).read_bytes())
    os.symlink("song.wav", tmp_path / "link.wav")
    (tmp_path / "folder").mkdir()
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("kind", PATH_TYPES)
def test_every_method_takes_every_path_type_and_relative_paths_find_what_they_added(here, kind):
    as_type = PATH_TYPES[kind]
    path = as_type("song.wav")
    direct = brivelstone.fingerprint_file(here / "song.wav")
    assert brivelstone.fingerprint_file(path) == direct
    assert brivelstone.compare(path, as_type(str(here / "song.wav"))).same
    with brivelstone.Index(as_type("index.db")) as index:
        outcome = index.add(path)
        assert outcome.result == "added"
        track = index.get(path)
        assert track is not None and track.id == outcome.id
        assert track.path == str(here / "song.wav")
        assert path in index and as_type("link.wav") in index
        assert as_type("short.wav") not in index and as_type("missing.wav") not in index
        assert [match.track.id for match in index.identify(path)] == [outcome.id]
        assert index.add_all([path, as_type("./link.wav")]) == [
            brivelstone.AddOutcome("unchanged", outcome.id)] * 2
        assert index.add(as_type("link.wav")).result == "unchanged"
        assert index.get(outcome.id) == track and track in index
        assert index.remove(path) and path not in index and len(index) == 0
        assert not index.remove(path)
    with pytest.raises(TypeError):
        brivelstone.Index(":memory:").get(1.5)  # type: ignore[arg-type]


def test_a_name_given_to_audio_in_memory_is_found_as_given(here):
    pcm = music(20, RATE, 1, seed=9)
    with brivelstone.Index(":memory:") as index:
        added = index.add((pcm, RATE), name=pathlib.Path("takes/one"))
        for key in ("takes/one", b"takes/one", pathlib.Path("takes/one"), added.id):
            assert key in index and index.get(key).path == "takes/one"


def test_the_program_and_the_package_store_a_file_under_one_path(here, cli_path):
    subprocess.run([cli_path, "index", "add", "cli.db", "link.wav"], check=True,
                   capture_output=True)
    listed = subprocess.run([cli_path, "index", "list", "cli.db", "--format", "json"],
                            check=True, capture_output=True, text=True).stdout
    stored = json.loads(listed)
    stored = stored[0] if isinstance(stored, list) else stored
    with brivelstone.Index("cli.db") as index:
        (track,) = list(index)
        assert track.path == stored["path"] == str(here / "song.wav")
        assert index.add("song.wav").result == "unchanged"
        assert pathlib.Path("link.wav") in index


def test_an_index_is_lazy_always_true_and_warns_when_left_open(here):
    index = brivelstone.Index("lazy.db")
    assert index and len(index) == 0
    index.add("song.wav")
    tracks = iter(index)
    assert not isinstance(tracks, (list, tuple))
    assert next(tracks).path == str(here / "song.wav")
    with pytest.raises(StopIteration):
        next(tracks)
    assert "lazy.db" in repr(index) and len(repr(index)) < 80
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        del index, tracks
        import gc
        gc.collect()
    assert [str(item.message) for item in caught if item.category is ResourceWarning] == [
        "unclosed brivelstone.Index 'lazy.db'"]
    with warnings.catch_warnings():
        warnings.simplefilter("error", ResourceWarning)
        with brivelstone.Index("lazy.db") as closed:
            assert len(closed) == 1
        del closed


def _fingerprint(path, index):
    return brivelstone.fingerprint_file(path)


def _compare_first(path, index):
    return brivelstone.compare(path, "song.wav")


def _compare_second(path, index):
    return brivelstone.compare("song.wav", path)


def _add(path, index):
    return index.add(path)


def _add_all(path, index):
    (outcome,) = index.add_all([path])
    if isinstance(outcome, Exception):
        raise outcome
    return outcome


def _identify(path, index):
    return index.identify(path)


AUDIO_FUNCTIONS = [_fingerprint, _compare_first, _compare_second, _add, _add_all, _identify]

# What each bad input raises, from every function that reads audio.
AUDIO_FAILURES = [
    ("missing.wav", brivelstone.AudioFileNotFoundError, FileNotFoundError, errno.ENOENT,
     "cannot_open"),
    ("folder", brivelstone.AudioIsADirectoryError, IsADirectoryError, errno.EISDIR,
     "cannot_open"),
    ("index.db", brivelstone.AudioError, OSError, None, "unsupported_format"),
    ("short.wav", brivelstone.TooShortError, brivelstone.TooShortError, None, "too_short"),
]


@pytest.mark.parametrize("function", AUDIO_FUNCTIONS, ids=lambda function: function.__name__)
@pytest.mark.parametrize("name, cls, builtin, number, detail", AUDIO_FAILURES,
                         ids=[case[0] for case in AUDIO_FAILURES])
@pytest.mark.parametrize("kind", PATH_TYPES)
def test_a_bad_audio_file_raises_one_class_naming_it_from_every_function(
        here, function, name, cls, builtin, number, detail, kind):
    with brivelstone.Index("index.db") as index:
        index.add("song.wav")
        with pytest.raises(cls) as raised:
            function(PATH_TYPES[kind](name), index)
    error = raised.value
    assert type(error) is cls and isinstance(error, builtin)
    assert error.errno == number and error.filename == name
    assert str(error).startswith(name + ": ")
    # fingerprint_file says too_short or no_signal as the program does; the
    # matcher's too_short is the same word.
    assert error.detail == detail or (detail == "too_short" and error.detail == "no_signal")
    if number is not None:
        assert error.strerror == os.strerror(number)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is cls and str(copy) == str(error)
    assert (copy.errno, copy.filename, copy.detail) == (error.errno, error.filename, error.detail)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_is_a_permission_error(here):
    os.chmod("song.wav", 0)
    with pytest.raises(PermissionError) as raised:
        brivelstone.fingerprint_file("song.wav")
    assert isinstance(raised.value, brivelstone.AudioError)
    assert raised.value.errno == errno.EACCES and raised.value.filename == "song.wav"


@pytest.mark.parametrize("name, mode, cls, builtin, number", [
    ("missing.db", "r", brivelstone.IndexFileNotFoundError, FileNotFoundError, errno.ENOENT),
    ("missing.db", "w", brivelstone.IndexFileNotFoundError, FileNotFoundError, errno.ENOENT),
    ("no/such/folder.db", "c", brivelstone.IndexFileNotFoundError, FileNotFoundError,
     errno.ENOENT),
    ("folder", "c", brivelstone.IndexIsADirectoryError, IsADirectoryError, errno.EISDIR),
])
@pytest.mark.parametrize("kind", PATH_TYPES)
def test_an_index_file_the_system_refuses_is_its_oserror(here, name, mode, cls, builtin,
                                                         number, kind):
    with pytest.raises(cls) as raised:
        brivelstone.Index(PATH_TYPES[kind](name), mode=mode)
    error = raised.value
    assert isinstance(error, builtin) and isinstance(error, brivelstone.MatchError)
    assert error.errno == number and error.filename == name
    assert str(error).startswith(name + ": ")
    assert error.detail != "store_read_only"
