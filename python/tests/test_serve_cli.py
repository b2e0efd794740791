# SPDX-License-Identifier: Apache-2.0
# `brivelstone serve` end to end: the program started on a free loopback
# port, asked over real HTTP (urllib), and stopped on every exit path.
import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest

import brivelstone

from conftest import music, write_wav
from servers import fresh_database

RATE = 22050
# A small body limit, so the oversized body of the test stays small.
MAX_BODY = 4 * 1024 * 1024
STOP_WAIT_SECONDS = 60


@pytest.fixture(scope="module")
def library(tmp_path_factory, cli_path):
    folder = tmp_path_factory.mktemp("serve")
    paths = []
    for seed in range(4):
        path = str(folder / f"track{seed}.wav")
        write_wav(path, music(12, RATE, 1, 500 + seed), RATE)
        paths.append(path)
    database = str(folder / "index.db")
    subprocess.run([cli_path, "index", "add", "-q", database, *paths], check=True,
                   capture_output=True)
    clip = str(folder / "clip.wav")
    write_wav(clip, music(12, RATE, 1, 502)[RATE * 2:RATE * 11], RATE)
    return database, paths, clip


class Service:
    """A running `brivelstone serve` and the address it printed."""

    def __init__(self, cli, database, *options, temp_folder=None):
        env = dict(os.environ)
        if temp_folder is not None:
            env["TMPDIR"] = str(temp_folder)
        self.process = subprocess.Popen(
            [cli, "serve", database, "--listen", "127.0.0.1:0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.terminated = False
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            pytest.fail(f"serve did not start: {line!r} {self.process.stderr.read()!r}")
        self.address = line.split()[-1]

    def url(self, path):
        return f"http://{self.address}{path}"

    def request(self, method, path, body=None, headers=None):
        """(status, headers, parsed JSON body) of one request."""
        headers = dict(headers or {})
        if body is not None:
            headers.setdefault("Content-Type", "application/octet-stream")
        request = urllib.request.Request(self.url(path), data=body, method=method,
                                         headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=STOP_WAIT_SECONDS) as answer:
                return answer.status, answer.headers, json.loads(answer.read())
        except urllib.error.HTTPError as error:
            return error.code, error.headers, json.loads(error.read())

    def terminate(self):
        """SIGTERM, once: a second one during the shutdown ends the process at once."""
        if not self.terminated and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.terminated = True

    def stop(self):
        """SIGTERM, then the exit status and what it wrote on standard error."""
        self.terminate()
        try:
            self.process.wait(timeout=STOP_WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, stderr


@pytest.fixture(scope="module")
def service_temp(tmp_path_factory):
    return tmp_path_factory.mktemp("service_temp")


@pytest.fixture(scope="module")
def service(cli_path, library, service_temp):
    database, _, _ = library
    running = Service(cli_path, database, "--max-body", str(MAX_BODY), temp_folder=service_temp)
    yield running
    running.stop()


def test_health_and_readiness(service):
    for path, status in (("/healthz", "ok"), ("/readyz", "ready")):
        code, _, body = service.request("GET", path)
        assert (code, body) == (200, {"status": status})


def test_identify_over_http_gives_what_the_program_gives(cli_path, library, service):
    database, _, clip = library
    with open(clip, "rb") as file:
        audio = file.read()
    cases = [
        ("", []),
        ("?top=3", ["--top", "3"]),
        ("?start=0.5&duration=8.5", ["--start", "0.5", "--duration", "8.5"]),
    ]
    expected_plain = None
    for query, options in cases:
        expected = subprocess.run(
            [cli_path, "identify", "--format", "json", *options, database, "-"],
            input=audio, check=True, capture_output=True).stdout
        code, headers, body = service.request("POST", "/v1/identify" + query, audio,
                                              {"Content-Type": "audio/wav"})
        assert code == 200, body
        assert headers["Content-Type"] == "application/json"
        assert body == json.loads(expected), query
        expected_plain = expected_plain or expected
        assert body["matches"] and body["segments"], query
    # The same audio as the one file of a multipart form.
    boundary = "brivelstone-test-boundary"
    form = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"audio\"; "
            f"filename=\"clip.wav\"\r\nContent-Type: audio/wav\r\n\r\n").encode() + audio + \
        f"\r\n--{boundary}--\r\n".encode()
    code, _, body = service.request("POST", "/v1/identify", form,
                                    {"Content-Type": f"multipart/form-data; boundary={boundary}"})
    assert (code, body) == (200, json.loads(expected_plain))


def multipart(fields):
    """(body, Content-Type) of a multipart form of (name, filename, bytes) files."""
    boundary = "brivelstone-test-boundary"
    body = b""
    for name, filename, content in fields:
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"; "
                 f"filename=\"{filename}\"\r\nContent-Type: audio/wav\r\n\r\n").encode()
        body += content + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def test_compare_over_http_gives_what_the_program_gives(cli_path, library, service):
    _, paths, clip = library
    folder = os.path.dirname(clip)
    files = {os.path.basename(path): open(path, "rb").read() for path in (paths[2], paths[0], clip)}
    cases = [
        # reference, query, query string, the program's options
        (os.path.basename(paths[2]), "clip.wav", "", []),
        (os.path.basename(paths[0]), "clip.wav", "", []),
        (os.path.basename(paths[2]), "clip.wav", "?start=0.5&duration=8.5",
         ["--start", "0.5", "--duration", "8.5"]),
    ]
    answers = set()
    for reference, query, query_string, options in cases:
        expected = subprocess.run(
            [cli_path, "compare", "--format", "json", *options, reference, query],
            cwd=folder, check=True, capture_output=True).stdout
        body, content_type = multipart([("reference", reference, files[reference]),
                                        ("query", query, files[query])])
        code, _, answer = service.request("POST", "/v1/compare" + query_string, body,
                                          {"Content-Type": content_type})
        assert (code, answer) == (200, json.loads(expected)), (reference, query_string)
        answers.add(answer["same"])
    assert answers == {True, False}


def test_compare_refusals(library, service):
    _, paths, clip = library
    audio = open(clip, "rb").read()
    cases = [
        ([("reference", "a.wav", audio), ("query", "b.wav", audio)], 200),
        ([("reference", "a.wav", audio)], 400),
        ([("reference", "a.wav", audio), ("reference", "b.wav", audio)], 400),
        ([("reference", "a.wav", audio), ("other", "b.wav", audio)], 400),
        ([("reference", "a.wav", audio), ("query", "b.wav", b"")], 400),
        ([("reference", "a.wav", b"not audio" * 100), ("query", "b.wav", audio)], 415),
    ]
    for fields, status in cases:
        body, content_type = multipart(fields)
        code, _, answer = service.request("POST", "/v1/compare", body,
                                          {"Content-Type": content_type})
        assert code == status, (fields, answer)
        assert status == 200 or answer["error"]["message"], fields
    body, content_type = multipart([("reference", "a.wav", audio), ("query", "b.wav", audio)])
    for query, status in (("?duration=2", 422), ("?top=2", 400), ("?duration=-1", 400)):
        code, _, answer = service.request("POST", "/v1/compare" + query, body,
                                          {"Content-Type": content_type})
        assert code == status, (query, answer)
    # Not a form: which file is which cannot be told.
    code, _, answer = service.request("POST", "/v1/compare", audio)
    assert (code, answer["error"]["kind"]) == (415, "unsupported_audio")


def test_tracks_and_stats_match_the_index_commands(cli_path, library, service):
    database, paths, _ = library
    listed = [json.loads(line) for line in subprocess.run(
        [cli_path, "index", "list", "--format", "json", database],
        check=True, capture_output=True, text=True).stdout.splitlines()]
    assert len(listed) == len(paths)
    for track in listed:
        code, _, body = service.request("GET", f"/v1/tracks/{track['id']}")
        assert (code, body) == (200, track)
        code, _, body = service.request(
            "GET", "/v1/tracks?" + urllib.parse.urlencode({"path": track["path"]}))
        assert (code, body) == (200, track)
    for query, status in (("?path=/no/such.wav", 404), ("", 400), ("?id=1", 400),
                          ("?path=a&path=b", 400)):
        code, _, body = service.request("GET", "/v1/tracks" + query)
        assert code == status and body["error"]["message"], query
    stats = json.loads(subprocess.run(
        [cli_path, "index", "stats", "--format", "json", database],
        check=True, capture_output=True, text=True).stdout)
    del stats["path"]
    code, _, body = service.request("GET", "/v1/stats")
    assert (code, body) == (200, stats)


def test_refusals_have_their_status_and_kind(library, service):
    _, _, clip = library
    with open(clip, "rb") as file:
        audio = file.read()
    silence = bytes(44) + bytes(RATE * 2 * 5)
    cases = [
        ("GET", "/nowhere", None, {}, 404, "not_found"),
        ("GET", "/v1/tracks/999999", None, {}, 404, "not_found"),
        ("GET", "/v1/tracks/abc", None, {}, 400, "bad_request"),
        ("GET", "/v1/identify", None, {}, 405, "method_not_allowed"),
        ("DELETE", "/healthz", None, {}, 405, "method_not_allowed"),
        ("POST", "/v1/stats", b"x", {}, 405, "method_not_allowed"),
        ("POST", "/v1/identify?top=0", audio, {}, 400, "bad_request"),
        ("POST", "/v1/identify?start=-1", audio, {}, 400, "bad_request"),
        ("POST", "/v1/identify?duration=nan", audio, {}, 400, "bad_request"),
        ("POST", "/v1/identify?colour=red", audio, {}, 400, "bad_request"),
        ("POST", "/v1/identify", b"", {}, 400, "bad_request"),
        ("POST", "/v1/identify", bytes(MAX_BODY + 1), {}, 413, "body_too_large"),
        ("POST", "/v1/identify", b"plain text, not audio at all\n" * 100, {}, 415,
         "unsupported_audio"),
        ("POST", "/v1/identify", audio, {"Content-Encoding": "gzip"}, 415, "unsupported_audio"),
        ("POST", "/v1/identify", audio, {"Content-Type": "application/x-www-form-urlencoded"},
         415, "unsupported_audio"),
        ("POST", "/v1/identify", b"a=1", {"Content-Type": "application/x-www-form-urlencoded"},
         415, "unsupported_audio"),
        ("POST", "/v1/identify?duration=0.5", audio, {}, 422, "unprocessable_audio"),
        # Many headers, each short enough for the library: 80 KB in all.
        ("GET", "/healthz", None, {f"X-Header-{i}": "y" * 20 for i in range(2500)}, 431,
         "headers_too_large"),
        ("POST", "/v1/identify", audio, {f"X-Header-{i}": "y" * 20 for i in range(2500)}, 431,
         "headers_too_large"),
    ]
    for method, path, body, headers, status, kind in cases:
        code, answer_headers, answer = service.request(method, path, body, headers)
        assert code == status, (method, path, answer)
        assert answer["error"]["kind"] == kind, (method, path, answer)
        assert answer["error"]["message"], (method, path)
        if status == 405:
            assert answer_headers["Allow"], path


def test_a_body_with_no_signal_is_refused(library, service, tmp_path):
    silent = str(tmp_path / "silent.wav")
    write_wav(silent, music(8, RATE, 1, 1) * 0, RATE)
    with open(silent, "rb") as file:
        code, _, answer = service.request("POST", "/v1/identify", file.read())
    assert code == 422, answer
    assert answer["error"]["kind"] == "unprocessable_audio"


def test_sigterm_finishes_and_exits_0_and_logs_one_line_per_request(cli_path, library):
    database, _, clip = library
    running = Service(cli_path, database)
    try:
        for path in ("/healthz", "/v1/stats", "/nowhere"):
            running.request("GET", path)
        connection = http.client.HTTPConnection(running.address, timeout=STOP_WAIT_SECONDS)
        connection.request("GET", "/readyz")
        assert connection.getresponse().status == 200
        connection.close()
    finally:
        status, stderr = running.stop()
    assert status == 0, stderr
    lines = [line for line in stderr.splitlines() if '"GET ' in line]
    # A line is written once its answer is sent, so a client's next request
    # may be logged first: the lines are compared as a set of requests.
    assert sorted((line.split('"')[1], int(line.split('"')[2].split()[0])) for line in lines) == \
        sorted([("GET /healthz", 200), ("GET /v1/stats", 200), ("GET /nowhere", 404),
                ("GET /readyz", 200)])
    assert database not in stderr


def test_bodies_on_disk_are_removed_after_each_answer(service, service_temp):
    # Runs after the identifications above, answered or refused.
    assert list(service_temp.iterdir()) == []


def test_a_request_in_flight_at_sigterm_is_answered_before_the_exit(cli_path, library):
    database, _, clip = library
    with open(clip, "rb") as file:
        audio = file.read()
    expected = subprocess.run([cli_path, "identify", "--format", "json", database, "-"],
                              input=audio, check=True, capture_output=True).stdout
    running = Service(cli_path, database)
    try:
        host, port = running.address.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=STOP_WAIT_SECONDS) as client:
            head = (f"POST /v1/identify HTTP/1.1\r\nHost: {running.address}\r\n"
                    f"Content-Type: application/octet-stream\r\nExpect: 100-continue\r\n"
                    f"Content-Length: {len(audio)}\r\n\r\n").encode()
            client.sendall(head)
            # "100 Continue": the service has read the head and waits for the body.
            interim = b""
            while not interim.endswith(b"\r\n\r\n"):
                interim += client.recv(1)
            assert interim.startswith(b"HTTP/1.1 100")
            running.terminate()
            # The body only once the service has stopped accepting.
            for line in running.process.stderr:
                if "stopping" in line:
                    break
            else:
                pytest.fail("serve ended without saying it stops")
            client.sendall(audio)
            answer = http.client.HTTPResponse(client)
            answer.begin()
            assert answer.status == 200
            assert json.loads(answer.read()) == json.loads(expected)
        # Nobody is let in any more.
        with pytest.raises(OSError):
            socket.create_connection((host, int(port)), timeout=STOP_WAIT_SECONDS).close()
    finally:
        status, _ = running.stop()
    assert status == 0


def test_an_address_it_cannot_listen_on_is_refused(cli_path, library):
    database, _, _ = library
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        cases = [
            ("8080", 2, "HOST:PORT"),
            ("127.0.0.1:", 2, "port"),
            ("127.0.0.1:65536", 2, "port"),
            ("127.0.0.1:80x", 2, "port"),
            ("::1:8080", 2, "brackets"),
            (f"127.0.0.1:{port}", 1, "cannot listen"),
        ]
        for listen, status, words in cases:
            result = subprocess.run([cli_path, "serve", database, "--listen", listen],
                                    capture_output=True, text=True, timeout=STOP_WAIT_SECONDS)
            assert result.returncode == status, (listen, result.stderr)
            assert words in result.stderr, (listen, result.stderr)
            assert result.stdout == "", listen


def test_a_postgresql_index_is_served_as_the_program_reads_it(cli_path, library):
    _, paths, clip = library
    url = fresh_database()
    subprocess.run([cli_path, "index", "add", "-q", url, *paths], check=True,
                   capture_output=True)
    with open(clip, "rb") as file:
        audio = file.read()
    expected = subprocess.run([cli_path, "identify", "--format", "json", url, "-"],
                              input=audio, check=True, capture_output=True).stdout
    running = Service(cli_path, url)
    try:
        assert running.request("GET", "/readyz")[:3:2] == (200, {"status": "ready"})
        code, _, body = running.request("POST", "/v1/identify", audio)
        assert (code, body) == (200, json.loads(expected))
        code, _, body = running.request("GET", "/v1/stats")
        assert code == 200 and body["tracks"] == len(paths)
    finally:
        status, stderr = running.stop()
    assert status == 0, stderr


TOKEN = "an-unguessable-token-of-the-test-0123456789"


@pytest.fixture
def token_file(tmp_path):
    path = tmp_path / "token"
    path.write_text(TOKEN + "\n")
    path.chmod(0o600)
    return path


def test_writes_are_off_without_a_token_file(library, service):
    _, paths, _ = library
    audio = open(paths[0], "rb").read()
    for method, path, body in (("POST", "/v1/tracks?path=new.wav", audio),
                               ("DELETE", "/v1/tracks/1", None)):
        code, _, answer = service.request(method, path, body,
                                          {"Authorization": f"Bearer {TOKEN}"})
        assert (code, answer["error"]["kind"]) == (403, "forbidden"), path
    assert service.request("GET", "/v1/tracks/1")[0] == 200


def test_a_write_needs_the_token_and_then_adds_and_removes(cli_path, library, tmp_path,
                                                           token_file):
    _, paths, clip = library
    database = str(tmp_path / "writable.db")
    subprocess.run([cli_path, "index", "add", "-q", database, paths[0]], check=True,
                   capture_output=True)
    # The clip's track: found once it is added.
    audio = open(paths[2], "rb").read()
    running = Service(cli_path, database, "--token-file", str(token_file))
    try:
        add = "/v1/tracks?" + urllib.parse.urlencode(
            [("path", "catalogue/track1.wav"), ("meta", "artist=Someone"), ("meta", "year=2026")])
        refused = [
            {},
            {"Authorization": "Bearer"},
            {"Authorization": "Bearer " + TOKEN[:-1]},
            {"Authorization": "Bearer " + TOKEN + "x"},
            {"Authorization": "Basic " + TOKEN},
            {"Authorization": TOKEN},
        ]
        for headers in refused:
            for method, path, body in (("POST", add, audio), ("DELETE", "/v1/tracks/1", None)):
                code, answer_headers, answer = running.request(method, path, body, headers)
                assert (code, answer["error"]["kind"]) == (401, "unauthorized"), headers
                assert answer_headers["WWW-Authenticate"] == "Bearer"
        assert running.request("GET", "/v1/stats")[2]["tracks"] == 1
        allowed = {"Authorization": "Bearer " + TOKEN}
        code, _, added = running.request("POST", add, audio, allowed)
        assert code == 201 and added["result"] == "added", added
        code, _, again = running.request("POST", add, audio, allowed)
        assert (code, again) == (200, {**added, "result": "unchanged"})
        # The new track is found by the service, and by the program in the file.
        clip_audio = open(clip, "rb").read()
        code, _, found = running.request("POST", "/v1/identify", clip_audio)
        assert code == 200, found
        assert found["matches"][0]["id"] == added["id"], found
        assert found["matches"][0]["metadata"] == {"artist": "Someone", "year": "2026"}
        listed = subprocess.run([cli_path, "index", "list", "--format", "json", database],
                                check=True, capture_output=True, text=True).stdout
        stored = [json.loads(line) for line in listed.splitlines()]
        assert [track["path"] for track in stored][-1] == "catalogue/track1.wav"
        for headers, status, kind in (
                ({"Authorization": "Bearer " + TOKEN}, 400, "bad_request"),):
            code, _, answer = running.request("POST", "/v1/tracks", audio, headers)
            assert (code, answer["error"]["kind"]) == (status, kind)
        code, _, removed = running.request("DELETE", f"/v1/tracks/{added['id']}",
                                           headers={"Authorization": "bearer " + TOKEN})
        assert (code, removed) == (200, stored[-1])
        code, _, answer = running.request("DELETE", f"/v1/tracks/{added['id']}",
                                          headers=allowed)
        assert code == 404, answer
        assert running.request("GET", "/v1/stats")[2]["tracks"] == 1
    finally:
        status, stderr = running.stop()
    assert status == 0, stderr
    assert TOKEN not in stderr and TOKEN[:16] not in stderr


def test_a_token_file_others_can_read_or_that_holds_no_token_is_refused(cli_path, library,
                                                                        tmp_path):
    database, _, _ = library
    cases = [
        (0o644, TOKEN, "0600"),
        (0o640, TOKEN, "0600"),
        (0o602, TOKEN, "0600"),
        (0o600, "tiny-token", "shorter"),
        (0o600, "", "shorter"),
        (0o600, "has a space in it, long enough", "space"),
    ]
    for mode, text, words in cases:
        path = tmp_path / "token"
        path.write_text(text + "\n")
        path.chmod(mode)
        result = subprocess.run([cli_path, "serve", database, "--listen", "127.0.0.1:0",
                                 "--token-file", str(path)],
                                capture_output=True, text=True, timeout=STOP_WAIT_SECONDS)
        assert result.returncode == 1, (mode, text, result.stderr)
        assert words in result.stderr and result.stdout == "", (mode, text)
        assert text not in result.stderr or not text, result.stderr
        path.unlink()


def test_audio_beyond_the_limit_is_refused_and_a_cut_within_it_is_answered(cli_path, library):
    database, paths, clip = library
    running = Service(cli_path, database, "--max-audio", "10")
    try:
        track = open(paths[2], "rb").read()  # 12 s
        cases = [
            ("/v1/identify", open(clip, "rb").read(), 200),  # 9 s
            ("/v1/identify", track, 422),
            ("/v1/identify?start=1", track, 422),
            ("/v1/identify?duration=20", track, 422),
            ("/v1/identify?start=2.5", track, 200),
            ("/v1/identify?duration=9.5", track, 200),
        ]
        for path, body, status in cases:
            code, _, answer = running.request("POST", path, body)
            assert code == status, (path, answer)
            if status == 422:
                assert "10.0 s" in answer["error"]["message"], answer
    finally:
        assert running.stop()[0] == 0


def test_a_raw_block_body_is_matched_as_the_audio_it_came_from(cli_path, library, service):
    _, _, clip = library
    settings = [f"{key}={value}" for key, value in brivelstone.MATCHING_SETTINGS.items()]
    line = subprocess.run([cli_path, "fingerprint", "--raw-block", clip] +
                          [word for setting in settings for word in ("--set", setting)],
                          check=True, capture_output=True, text=True).stdout
    block = base64.b64decode(line.rstrip("\n").split("\t")[2])
    raw_type = {"Content-Type": "application/x-brivelstone-raw"}
    _, _, from_audio = service.request("POST", "/v1/identify", open(clip, "rb").read())
    code, _, from_block = service.request("POST", "/v1/identify?top=2", block, raw_type)
    assert code == 200, from_block
    best = from_block["matches"][0]
    # One phase of the four the audio is searched at: placed within a phase
    # step (0.064 s) of the audio's best.
    assert best["id"] == from_audio["matches"][0]["id"]
    assert best["offset_seconds"] == pytest.approx(from_audio["matches"][0]["offset_seconds"],
                                                   abs=0.07)
    assert from_block["segments"][0]["id"] == best["id"]
    cases = [
        ("", block[:-4], 422),
        ("", b"\x01\x00\x00\x00" * 3, 422),
        ("?start=1", block, 400),
        ("?duration=5", block, 400),
    ]
    for query, body, status in cases:
        code, _, answer = service.request("POST", "/v1/identify" + query, body, raw_type)
        assert code == status, (query, answer)


def test_a_length_that_is_no_number_is_refused_without_waiting_for_a_body(service):
    host, port = service.address.rsplit(":", 1)
    for length in ("-5", "12abc", "0x10", "99999999999999999999999"):
        with socket.create_connection((host, int(port)), timeout=STOP_WAIT_SECONDS) as client:
            client.sendall(f"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: {length}"
                           "\r\n\r\n".encode())
            answer = http.client.HTTPResponse(client)
            answer.begin()
            assert answer.status == 400, length
            assert json.loads(answer.read())["error"]["kind"] == "bad_request"
