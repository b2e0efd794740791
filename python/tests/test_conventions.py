# SPDX-License-Identifier: Apache-2.0
# The conventions Python users rely on: paths of every type on every method,
# relative ones finding what they added, `in`, the OSError subclasses with
# errno and filename, messages that name their file, short reprs and values
# that stay read-only after pickling.
import errno
import io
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
    write_wav(str(tmp_path / "silent.wav"), np.zeros(RATE * 20, np.int16), RATE)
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


def test_iteration_reads_the_index_page_by_page(here):
    features = brivelstone._match._features("song.wav", False, None)
    # Many tracks at once through the batch the package's add_all ends in.
    many = 600
    with brivelstone.Index(":memory:") as index:
        index._handle.add([(f"take {n}", "hash", 30.0, [], features) for n in range(many)])
        tracks = iter(index)
        assert next(tracks).path == "take 0"
        # Read as it goes: a track added meanwhile, past the first page, shows.
        index._handle.add([("later", "hash", 30.0, [], features)])
        rest = [track.path for track in tracks]
        assert rest == [f"take {n}" for n in range(1, many)] + ["later"]
        tracks = iter(index)
        next(tracks)
        index.close()
        with pytest.raises(ValueError, match="closed"):
            list(tracks)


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
    ("silent.wav", brivelstone.NoSignalError, brivelstone.MatchError, None, "no_signal"),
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
    assert (type(error) is cls or (cls is brivelstone.TooShortError and type(error) is
                                   brivelstone.NoSignalError)) and isinstance(error, builtin)
    assert error.errno == number and error.filename == name
    assert str(error).startswith(name + ": ")
    # The program's words for each (a second of music holds too little signal
    # for fingerprint_file to tell it from silence).
    assert error.detail == detail or (detail == "too_short" and error.detail == "no_signal")
    if number is not None:
        assert error.strerror == os.strerror(number)
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)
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


@pytest.fixture(scope="module")
def results(song):
    path = str(song / "song.wav")
    return {
        "traditional": brivelstone.fingerprint_file(path),
        "raw": brivelstone.fingerprint_file(path, raw=True,
                                            settings=brivelstone.MATCHING_SETTINGS),
    }


def test_results_have_short_reprs(song, results):
    path = str(song / "song.wav")
    with brivelstone.Index(":memory:") as index:
        index.add(path)
        (match,) = index.identify(path)
    shown = {
        "traditional": repr(results["traditional"]),
        "raw": repr(results["raw"]),
        "comparison": repr(brivelstone.compare(path, path)),
        "match": repr(match),
    }
    for name, text in shown.items():
        assert "\n" not in text and len(text) < 400, (name, len(text))
    assert len(shown["traditional"]) < 120 and len(shown["raw"]) < 120
    assert str(results["traditional"].values[0]) in shown["traditional"]
    assert f"{results['raw'].raw_frames} frames" in shown["raw"]


@pytest.mark.parametrize("kind", ["traditional", "raw"])
def test_results_stay_read_only_after_pickling(results, kind):
    result = results[kind]
    copy = pickle.loads(pickle.dumps(result))
    assert copy == result
    arrays = [copy.values] + ([copy.bands, copy.frame_times] if kind == "raw" else [])
    for array in arrays:
        assert not array.flags.writeable
        with pytest.raises(ValueError):
            array[...] = 0
    with pytest.raises(AttributeError):
        copy.offset_ms = 1  # type: ignore[misc]
    if kind == "raw":
        assert np.array_equal(copy.bands, result.bands)


def test_the_raw_block_is_an_array_of_frames_by_bands_with_their_times(results):
    raw = results["raw"]
    bands = len(raw.settings["FREQ_BAND_LIST"].split()) // 2
    assert raw.bands.shape == (raw.raw_frames, bands) and raw.bands.dtype == np.float32
    # The block as written: headers, then band by band each frame's energy and rms.
    expected = np.frombuffer(raw.raw[20:], "<f4").reshape(bands, raw.raw_frames, 2)[:, :, 0].T
    assert np.array_equal(raw.bands, expected)
    hop = int(raw.settings["FRAME_SAMPLE_OFFSET"]) / int(raw.settings["SAMPLE_RATE"])
    assert raw.frame_times.shape == (raw.raw_frames,)
    assert np.allclose(np.diff(raw.frame_times), hop)
    assert abs(raw.frame_times[0] - raw.offset_seconds) < 0.001
    with pytest.raises(ValueError, match="raw=True"):
        results["traditional"].bands


def test_seconds_stand_beside_the_milliseconds(results):
    for result in results.values():
        assert result.offset_seconds == result.offset_ms / 1000
        assert result.duration_seconds == result.duration_ms / 1000
        assert result.total_time_seconds == result.total_time_ms / 1000


def test_two_results_compare_as_their_files_do(song, results):
    path = str(song / "song.wav")
    with pytest.warns(UserWarning, match="one phase"):
        assert brivelstone.compare(results["raw"], results["raw"]) == \
            brivelstone.compare(path, path)


def test_a_raw_query_says_it_holds_one_phase_of_the_four(song, results):
    path = str(song / "song.wav")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # As a reference it lacks nothing, and files and samples are searched whole.
        brivelstone.compare(results["raw"], path)
        with brivelstone.Index(":memory:") as index:
            index.add(results["raw"], name="song")
            index.identify(path)
    with brivelstone.Index(":memory:") as index, \
            pytest.warns(UserWarning, match="one phase.*give the file") as caught:
        index.add(path)
        (match,) = index.identify(results["raw"])
        assert match.track.path == os.path.realpath(path)
    # Shown at the caller's line.
    assert caught[0].filename == __file__


@pytest.mark.parametrize("make", [
    lambda pcm: pcm.astype(np.float64),
    lambda pcm: pcm.astype(np.float32) / np.abs(pcm).max() * 1.01,
], ids=["int16-range", "just-beyond"])
def test_floats_beyond_full_scale_are_refused_with_the_cure(make):
    pcm = music(20, RATE, 1, seed=5)
    with pytest.raises(ValueError, match="32768"):
        brivelstone.fingerprint(make(pcm), RATE)
    with pytest.raises(ValueError, match="32768"):
        brivelstone.Generator(RATE).feed(make(pcm))
    with pytest.raises(ValueError, match="32768"):
        brivelstone.compare((make(pcm), RATE), (pcm, RATE))


def test_scale_divides_floats_to_the_int16_result():
    pcm = music(20, RATE, 1, seed=5)
    expected = brivelstone.fingerprint(pcm, RATE)
    assert brivelstone.fingerprint(pcm.astype(np.float64), RATE, scale=32768) == expected
    generator = brivelstone.Generator(RATE, scale=32768)
    generator.feed(pcm.astype(np.float32))
    assert generator.result() == expected
    nan = np.full((RATE, 1), np.nan)
    # NaN is silence, not beyond full scale.
    assert brivelstone.fingerprint(np.concatenate([nan, pcm.reshape(-1, 1) / 32768]), RATE)
    for bad in (0, -1, float("nan"), True):
        with pytest.raises(ValueError, match="scale"):
            brivelstone.fingerprint(pcm.astype(np.float64), RATE, scale=bad)
    with pytest.raises(ValueError, match="float samples"):
        brivelstone.fingerprint(pcm, RATE, scale=32768)


@pytest.mark.parametrize("start, duration", [(3.5, 10.0), (0, 12.25), (7.0, None)])
def test_start_and_duration_cut_the_query_as_the_program_does(here, cli_path, start, duration):
    cut = ["--start", str(start)] + ([] if duration is None else ["--duration", str(duration)])
    printed = subprocess.run([cli_path, "compare", "--format", "json", *cut, "song.wav",
                              "song.wav"], check=True, capture_output=True, text=True).stdout
    expected = json.loads(printed)
    found = brivelstone.compare("song.wav", "song.wav", start=start, duration=duration)
    assert round(found.offset_seconds, 3) == expected["offset_seconds"]
    assert round(found.confidence, 3) == expected["confidence"]
    assert round(found.overlap_seconds, 3) == expected["overlap_seconds"]
    # Samples in memory are cut alike.
    assert brivelstone.compare(_samples("song.wav"), _samples("song.wav"), start=start,
                               duration=duration) == found
    with brivelstone.Index("cut.db") as index:
        index.add("song.wav")
        printed = subprocess.run([cli_path, "identify", "--format", "json", *cut, "cut.db",
                                  "song.wav"], check=True, capture_output=True, text=True).stdout
        (match,) = index.identify("song.wav", start=start, duration=duration)
        assert f'"offset_seconds":{round(match.offset_seconds, 3):g}' in printed.replace(" ", "")


def _samples(path):
    from conftest import read_wav
    return read_wav(path)


@pytest.mark.parametrize("start, duration, error", [
    (-1, None, ValueError), (0, 0, ValueError), (1e8, None, ValueError),
    (float("nan"), None, ValueError), ("1", None, TypeError),
])
def test_bad_cuts_are_refused(here, start, duration, error):
    with pytest.raises(error):
        brivelstone.compare("song.wav", "song.wav", start=start, duration=duration)


@pytest.mark.parametrize("opener", [
    lambda path: open(path, "rb"),
    lambda path: io.BytesIO(pathlib.Path(path).read_bytes()),
    lambda path: io.BufferedReader(io.BytesIO(pathlib.Path(path).read_bytes())),
], ids=["file", "BytesIO", "BufferedReader"])
def test_file_objects_are_read_as_the_program_reads_standard_input(here, cli_path, opener):
    with open("song.wav", "rb") as stdin:
        printed = subprocess.run([cli_path, "fingerprint", "-"], stdin=stdin, check=True,
                                 capture_output=True, text=True).stdout
    expected = [int(word) for word in printed.rstrip("\n").split("\t")[-1].split()]
    with opener("song.wav") as source:
        assert brivelstone.fingerprint_file(source).values.tolist() == expected
    with opener("song.wav") as source:
        assert brivelstone.compare("song.wav", source, start=2, duration=12) == \
            brivelstone.compare("song.wav", "song.wav", start=2, duration=12)
    with brivelstone.Index(":memory:") as index:
        added = index.add("song.wav")
        with opener("song.wav") as source:
            assert [match.track.id for match in index.identify(source)] == [added.id]
        with opener("song.wav") as source, pytest.raises(ValueError, match="by path"):
            index.add(source)


def test_a_file_object_that_fails_names_itself_and_leaves_no_thread(here):
    import threading
    before = threading.active_count()
    with pytest.raises(brivelstone.AudioError) as raised:
        brivelstone.fingerprint_file(io.BytesIO(b"not audio at all" * 100))
    assert raised.value.detail == "unsupported_format"
    assert str(raised.value).startswith("<BytesIO>: ")
    with open("short.wav", "rb") as source, pytest.raises(brivelstone.TooShortError) as short:
        brivelstone.fingerprint_file(source)
    assert short.value.filename == "short.wav"
    with open("song.wav", "r", encoding="latin-1") as text, pytest.raises(TypeError, match="rb"):
        brivelstone.fingerprint_file(text)
    assert threading.active_count() == before


def _both(cli_path, *arguments):
    """The program's and `python -m brivelstone`'s answers to the same command."""
    program = subprocess.run([cli_path, *arguments], capture_output=True, text=True)
    package = subprocess.run(["/usr/bin/python3", "-m", "brivelstone", *arguments],
                             capture_output=True, text=True)
    return program, package


def _json_lines(text):
    return [json.loads(line) for line in text.splitlines()]


def test_python_m_brivelstone_answers_as_the_program_does(here, cli_path):
    program, package = _both(cli_path, "fingerprint", "song.wav", "link.wav")
    assert package.returncode == program.returncode == 0 and package.stdout == program.stdout
    program, package = _both(cli_path, "fingerprint", "missing.wav", "song.wav")
    assert package.returncode == program.returncode == 1
    assert (package.stdout, package.stderr) == (program.stdout, program.stderr)

    program, package = _both(cli_path, "compare", "--format", "json", "--start", "2",
                             "--duration", "15", "song.wav", "link.wav")
    assert package.returncode == program.returncode == 0
    assert _json_lines(package.stdout) == _json_lines(program.stdout)

    subprocess.run([cli_path, "index", "add", "cli.db", "song.wav"], check=True,
                   capture_output=True)
    program, package = _both(cli_path, "index", "add", "--format", "json", "cli.db",
                             "link.wav", "short.wav")
    assert package.returncode == program.returncode == 1
    assert _json_lines(package.stdout) == _json_lines(program.stdout)
    assert package.stderr == program.stderr
    program, package = _both(cli_path, "index", "list", "cli.db")
    assert package.stdout == program.stdout
    program, package = _both(cli_path, "identify", "--format", "json", "cli.db", "song.wav")
    expected = _json_lines(program.stdout)
    for line in expected:
        line.pop("segments", None)
    assert _json_lines(package.stdout) == expected
    program, package = _both(cli_path, "index", "stats", "missing.db")
    assert package.returncode == program.returncode == 1
    assert package.stderr == program.stderr
    usage = subprocess.run(["/usr/bin/python3", "-m", "brivelstone", "compare", "song.wav"],
                           capture_output=True, text=True)
    assert usage.returncode == 2


def test_the_source_folder_says_how_to_get_the_extension(tmp_path):
    source = pathlib.Path(__file__).resolve().parent.parent
    done = subprocess.run(["/usr/bin/python3", "-c", "import brivelstone"], cwd=source,
                          capture_output=True, text=True,
                          env={"PATH": os.environ["PATH"], "PYTHONDONTWRITEBYTECODE": "1"})
    assert done.returncode != 0
    assert "without its extension" in done.stderr and "PYTHONPATH" in done.stderr


def test_two_traditional_results_tell_how_far_they_lie_apart(results):
    pcm = music(30, RATE, 1, seed=7)  # the song's audio
    song = results["traditional"]
    quieter = brivelstone.fingerprint((pcm * 0.3).astype(np.int16), RATE)
    noisy = brivelstone.fingerprint(
        np.clip(pcm + np.random.default_rng(3).normal(0, 1500, pcm.shape), -32768,
                32767).astype(np.int16), RATE)
    other = brivelstone.fingerprint(music(30, RATE, 1, seed=70), RATE)
    assert song.distance(song) == 0.0
    assert song.distance(quieter) == quieter.distance(song) < 0.03
    assert song.distance(noisy) < 0.03
    assert song.distance(other) > 0.1
    shorter = brivelstone.fingerprint(pcm, RATE, settings={"FRAME_COUNT": 8})
    for mistaken, words in [(results["raw"], "Raw result"), (shorter, "other settings")]:
        with pytest.raises(ValueError, match=words):
            song.distance(mistaken)
    with pytest.raises(ValueError, match="distance"):
        brivelstone.compare(song, quieter)
