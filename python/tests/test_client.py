# SPDX-License-Identifier: Apache-2.0
# brivelstone.Client against a real `brivelstone serve` on a free loopback
# port: what it answers is what an Index on the same file answers (to the
# JSON's rounding), writes need the token, and every refusal is the
# exception Index raises for it.
import io
import os
import pickle
import socket
import subprocess

import numpy as np
import pytest

import brivelstone
from conftest import music, write_wav
from test_serve_cli import Service

RATE = 22050
TOKEN = "a-token-of-the-client-test-0123456789abcdef"
# The JSON's rounding: offsets and seconds to 1 ms, distances and ratios to 1e-4.
SECONDS = 0.0006
DISTANCE = 0.00006


@pytest.fixture(scope="module")
def library(tmp_path_factory, cli_path):
    folder = tmp_path_factory.mktemp("client")
    paths = []
    for seed in range(3):
        path = os.path.realpath(folder / f"track{seed}.wav")
        write_wav(path, music(30, RATE, 1, 900 + seed), RATE)
        paths.append(path)
    database = str(folder / "index.db")
    subprocess.run([cli_path, "index", "add", "-q", database, *paths], check=True,
                   capture_output=True)
    clip = str(folder / "clip.wav")
    samples = music(30, RATE, 1, 901)[RATE * 6:RATE * 18]
    write_wav(clip, samples, RATE)
    token = folder / "token"
    token.write_text(TOKEN + "\n")
    token.chmod(0o600)
    return database, paths, clip, samples, str(token)


@pytest.fixture(scope="module")
def service(cli_path, library):
    database, _, _, _, token = library
    running = Service(cli_path, database, "--token-file", token, "--max-audio", "20")
    yield running
    running.stop()


@pytest.fixture(scope="module")
def client(service):
    return brivelstone.Client(service.url(""), token=TOKEN)


def assert_same_match(remote, local):
    assert remote.track.id == local.track.id
    assert remote.track.path == local.track.path
    assert remote.track.content_hash == local.track.content_hash
    assert remote.track.metadata == local.track.metadata
    assert remote.track.duration_seconds == pytest.approx(local.track.duration_seconds,
                                                          abs=SECONDS)
    for name in ("offset_seconds", "overlap_seconds"):
        assert getattr(remote, name) == pytest.approx(getattr(local, name), abs=SECONDS), name
    for name in ("distance", "ratio"):
        assert getattr(remote, name) == pytest.approx(getattr(local, name), abs=DISTANCE), name
    assert remote.confidence == pytest.approx(local.confidence, abs=SECONDS)


def test_identify_gives_what_the_index_gives_for_every_kind_of_recording(library, client):
    database, paths, clip, samples, _ = library
    recordings = {
        "path": lambda: clip,
        "file object": lambda: open(clip, "rb"),
        "in-memory file": lambda: io.BytesIO(open(clip, "rb").read()),
        "int16 samples": lambda: (samples, RATE),
        "float32 samples": lambda: ((samples / 32768).astype(np.float32), RATE),
        "float64 stereo samples": lambda: (np.repeat(samples / 32768.0, 2, axis=1),
                                           RATE),
    }
    cuts = [{}, {"top_k": 3}, {"start": 1.5, "duration": 9.25}]
    with brivelstone.Index(database, mode="r") as index:
        for kind, recording in recordings.items():
            for cut in cuts:
                remote = client.identify(recording(), **cut)
                local = index.identify(recording(), **cut)
                assert len(remote) == len(local) >= 1, (kind, cut)
                for one, other in zip(remote, local):
                    assert_same_match(one, other)
                assert remote[0].track.path == paths[1], (kind, cut)
        unknown = (music(12, RATE, 1, 999), RATE)
        assert client.identify(unknown) == index.identify(unknown) == []


def test_compare_gives_what_compare_gives(library, client):
    _, paths, clip, samples, _ = library
    for a, b, cut in ((paths[1], clip, {}), (paths[1], clip, {"start": 2, "duration": 8.5}),
                      (paths[0], clip, {}), ((samples, RATE), open(clip, "rb"), {})):
        remote = client.compare(a, b, **cut)
        local = brivelstone.compare(a, open(clip, "rb") if hasattr(b, "read") else b, **cut)
        assert (remote.same, remote.overlap_frames, remote.phase) == \
            (local.same, local.overlap_frames, local.phase), (a, cut)
        for name in ("offset_seconds", "overlap_seconds", "confidence"):
            assert getattr(remote, name) == pytest.approx(getattr(local, name), abs=SECONDS)
        for name in ("distance", "ratio"):
            assert getattr(remote, name) == pytest.approx(getattr(local, name), abs=DISTANCE)
    assert client.compare(paths[1], clip).same and not client.compare(paths[0], clip).same


def test_get_finds_a_track_by_id_track_name_and_relative_path(library, client, monkeypatch):
    database, paths, _, _, _ = library
    with brivelstone.Index(database, mode="r") as index:
        stored = index.get(paths[2])
    monkeypatch.chdir(os.path.dirname(paths[2]))
    for key in (stored.id, np.int64(stored.id), stored, paths[2], paths[2].encode(),
                os.path.basename(paths[2])):
        found = client.get(key)
        assert found is not None, key
        assert (found.id, found.path, found.content_hash) == \
            (stored.id, stored.path, stored.content_hash), key
        assert key in client
    for missing in (0, 99999, "nowhere.wav", "/no/such/track.wav"):
        assert client.get(missing) is None, missing
        assert missing not in client
    with pytest.raises(TypeError):
        client.get(True)
    with pytest.raises(TypeError):
        client.get(2.5)


def test_add_and_remove_need_the_token_and_do_what_index_does(library, client, service,
                                                              tmp_path):
    database, paths, clip, samples, _ = library
    name = "catalogue/new track.wav"
    outcome = client.add(paths[0], name=name, metadata={"artist": "Someone", "year": "2026"})
    assert outcome.result == "added"
    assert client.add(paths[0], name=name) == brivelstone.AddOutcome("unchanged", outcome.id)
    track = client.get(name)
    assert (track.id, track.path, track.metadata) == \
        (outcome.id, name, {"artist": "Someone", "year": "2026"})
    with brivelstone.Index(database, mode="r") as index:
        assert index.get(name) == client.get(outcome.id) == track
    # Other bytes under the name replace the track, which keeps its id.
    assert client.add((samples, RATE), name=name) == brivelstone.AddOutcome("replaced",
                                                                            outcome.id)
    # A file's default name is its path here, as Index.add stores it.
    copy = tmp_path / "copy.wav"
    copy.write_bytes(open(clip, "rb").read())
    os.symlink(copy, tmp_path / "link.wav")
    by_path = client.add(str(tmp_path / "link.wav"))
    assert by_path.result == "added"
    assert client.get(by_path.id).path == os.path.realpath(copy)
    assert client.remove(str(copy)) and client.remove(client.get(name))
    assert not client.remove(outcome.id) and not client.remove("nowhere.wav")
    assert client.get(outcome.id) is None
    # Without the token, or with another: refused, and nothing written.
    for other in (brivelstone.Client(service.url("")),
                  brivelstone.Client(service.url(""), token=TOKEN[:-1] + "x")):
        for write in (lambda: other.add(paths[0], name="refused.wav"),
                      lambda: other.remove(paths[0])):
            with pytest.raises(brivelstone.ServiceError) as refused:
                write()
            assert (refused.value.kind, refused.value.http_status) == ("unauthorized", 401)
            assert TOKEN not in str(refused.value) and TOKEN not in repr(other)
    assert client.get("refused.wav") is None and client.get(paths[0]) is not None
    for recording, why in ((io.BytesIO(b"RIFF"), "name="), ((samples, RATE), "name=")):
        with pytest.raises(ValueError, match=why):
            client.add(recording)
    with pytest.raises(ValueError, match="NUL"):
        client.add(paths[0], name="a\0b")


def test_a_service_that_does_not_write_refuses_as_forbidden(cli_path, library):
    database = library[0]
    running = Service(cli_path, database)
    try:
        client = brivelstone.Client(running.url(""), token=TOKEN)
        with pytest.raises(brivelstone.ServiceError) as refused:
            client.add(library[1][0], name="x.wav")
        assert (refused.value.kind, refused.value.http_status) == ("forbidden", 403)
        assert client.get(library[1][0]) is not None
    finally:
        running.stop()


def test_refusals_are_the_exceptions_index_raises(library, client, tmp_path):
    database, paths, clip, samples, _ = library
    not_audio = tmp_path / "notes.txt"
    not_audio.write_text("plain text, not audio at all\n" * 100)
    silent = (np.zeros((RATE * 12, 1), np.int16), RATE)
    short = (samples[:RATE * 2], RATE)
    cases = [
        (str(not_audio), brivelstone.AudioError, "unsupported_format"),
        (str(tmp_path / "nowhere.wav"), brivelstone.AudioFileNotFoundError, "cannot_open"),
        (silent, brivelstone.NoSignalError, "no_signal"),
        (short, brivelstone.TooShortError, "too_short"),
    ]
    with brivelstone.Index(database, mode="r") as index:
        for recording, kind, detail in cases:
            with pytest.raises(kind) as local:
                index.identify(recording)
            with pytest.raises(kind) as remote:
                client.identify(recording)
            assert type(remote.value) is type(local.value), recording
            assert remote.value.detail == local.value.detail == detail, recording
            if isinstance(recording, str):
                assert remote.value.filename == recording
                assert str(remote.value).startswith(recording)
    # The service's limit on the audio it analyses (--max-audio 20).
    long_file = tmp_path / "long.wav"
    write_wav(str(long_file), music(30, RATE, 1, 900), RATE)
    with pytest.raises(brivelstone.MatchError) as refused:
        client.identify(str(long_file))
    assert refused.value.detail == "too_long"
    assert len(client.identify(str(long_file), duration=15)) == 1
    # Arguments are checked as Index checks them, before anything is sent.
    for arguments, error in (({"top_k": 0}, ValueError), ({"start": -1}, ValueError),
                             ({"duration": 0}, ValueError), ({"top_k": "3"}, TypeError)):
        with pytest.raises(error):
            client.identify(clip, **arguments)
    raw = brivelstone.fingerprint_file(clip, raw=True, settings={"FRAME_COUNT": 0})
    for recording, arguments in ((brivelstone.fingerprint_file(paths[0]), {}),
                                 (raw, {"start": 1})):
        with pytest.raises(ValueError, match="Raw block|cut audio"):
            client.identify(recording, **arguments)
    with pytest.raises(ValueError, match="audio"):
        client.compare(raw, clip)


def test_a_raw_fingerprint_is_identified_as_the_index_identifies_it(library, client):
    database, paths, clip, _, _ = library
    raw = brivelstone.fingerprint_file(clip, raw=True, settings=brivelstone.MATCHING_SETTINGS)
    with brivelstone.Index(database, mode="r") as index:
        with pytest.warns(UserWarning, match="one phase"):
            local = index.identify(raw)
        with pytest.warns(UserWarning, match="one phase"):
            remote = client.identify(raw, top_k=2)
    assert len(remote) == len(local) == 1
    assert_same_match(remote[0], local[0])
    assert remote[0].track.path == paths[1]


def test_urls_tokens_and_an_absent_service(client):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        port = taken.getsockname()[1]
    # Nobody listens there now.
    absent = brivelstone.Client(f"http://127.0.0.1:{port}", timeout=10)
    with pytest.raises(brivelstone.ServiceError) as unreachable:
        absent.get(1)
    assert (unreachable.value.kind, unreachable.value.http_status) == ("unreachable", 0)
    copied = pickle.loads(pickle.dumps(unreachable.value))
    assert (type(copied), copied.kind, str(copied)) == \
        (brivelstone.ServiceError, "unreachable", str(unreachable.value))
    for url in ("ftp://127.0.0.1/", "127.0.0.1:8080", "http://", "http://h:99999/",
                "http://user:secret@127.0.0.1:8080/", "http://127.0.0.1:8080/?a=1"):
        with pytest.raises(ValueError) as refused:
            brivelstone.Client(url)
        assert "secret" not in str(refused.value), url
    for token in ("", "two\nlines", " padded "):
        with pytest.raises(ValueError):
            brivelstone.Client("http://127.0.0.1:8080", token=token)
    assert TOKEN not in repr(client) and "token" in repr(client)
    # A service behind a proxy under a path prefix: the prefix goes first,
    # and a wrong one is no "no such track".
    prefixed = brivelstone.Client(client.url + "/lookup/")
    assert prefixed.url == client.url + "/lookup"
    with pytest.raises(brivelstone.ServiceError) as wrong:
        prefixed.get(1)
    assert (wrong.value.kind, wrong.value.http_status) == ("not_found", 404)
    assert "/lookup/v1/tracks/1" in str(wrong.value)
