# SPDX-License-Identifier: Apache-2.0
# `brivelstone serve` as it runs in production: its metrics, several
# processes on one PostgreSQL index, and a database that cannot keep up.
import json
import math
import re
import socket
import subprocess
import threading
import time
import urllib.parse
import urllib.request

import pytest

from conftest import music, write_wav
from servers import fresh_database
from test_serve_cli import Service

RATE = 22050
TOKEN = "a-token-the-two-services-share-0123456789"
# One sample line of the text format: NAME{LABELS} VALUE
SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{((?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*"'
                    r',?)*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\.)*)"')


def parse_metrics(text):
    """{(name, ((label, value), ...)): value} of Prometheus' text format,
    checking every line's grammar and that each family is declared once."""
    samples = {}
    declared = {}
    assert text.endswith("\n")
    for line in text.splitlines():
        if line.startswith("# HELP "):
            continue
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            assert kind in ("counter", "gauge", "histogram"), line
            assert name not in declared, line
            declared[name] = kind
            continue
        match = SAMPLE.match(line)
        assert match, line
        name, labels, value = match.groups()
        family = re.sub(r"_(bucket|sum|count)$", "", name)
        assert name in declared or declared.get(family) == "histogram", line
        key = (name, tuple(sorted(LABEL.findall(labels or ""))))
        assert key not in samples, line
        samples[key] = float(value)
        assert math.isfinite(samples[key]) and samples[key] >= 0, line
    return samples


def metric(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))), 0)


@pytest.fixture(scope="module")
def tracks(tmp_path_factory, cli_path):
    folder = tmp_path_factory.mktemp("scaling")
    paths = []
    for seed in range(3):
        path = str(folder / f"track{seed}.wav")
        write_wav(path, music(12, RATE, 1, 700 + seed), RATE)
        paths.append(path)
    clip = str(folder / "clip.wav")
    write_wav(clip, music(12, RATE, 1, 702)[RATE:RATE * 10], RATE)
    return paths, clip


def test_metrics_count_what_was_asked(cli_path, tracks, tmp_path):
    paths, clip = tracks
    database = str(tmp_path / "index.db")
    subprocess.run([cli_path, "index", "add", "-q", database, *paths[:2]], check=True,
                   capture_output=True)
    running = Service(cli_path, database)
    try:
        audio = open(clip, "rb").read()
        asked = [("POST", "/v1/identify", audio)] * 3 + [("GET", "/v1/stats", None)] * 2 + [
            ("GET", "/v1/tracks/1", None), ("GET", "/v1/tracks/99", None),
            ("GET", "/nowhere", None), ("POST", "/v1/identify?top=0", audio),
            ("POST", "/v1/identify", b"not audio" * 50)]
        for method, path, body in asked:
            running.request(method, path, body)
        code, headers, _ = running.request("GET", "/healthz")
        # A request is counted once its answer is written, so the client can
        # see the answer a moment before the count: wait for every count.
        deadline = time.monotonic() + 30
        while True:
            answer = urllib.request.urlopen(running.url("/metrics"))
            assert answer.status == 200
            assert answer.headers["Content-Type"].startswith("text/plain; version=0.0.4")
            samples = parse_metrics(answer.read().decode())
            counted = sum(value for (name, labels), value in samples.items()
                          if name == "brivelstone_http_requests_total" and
                          dict(labels)["endpoint"] != "metrics")
            if counted >= len(asked) + 1 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
    finally:
        status, _ = running.stop()
    assert status == 0
    requests = "brivelstone_http_requests_total"
    errors = "brivelstone_http_errors_total"
    expected = [
        (requests, {"endpoint": "identify", "status": "200"}, 3),
        (requests, {"endpoint": "identify", "status": "400"}, 1),
        (requests, {"endpoint": "identify", "status": "415"}, 1),
        (requests, {"endpoint": "stats", "status": "200"}, 2),
        (requests, {"endpoint": "track", "status": "200"}, 1),
        (requests, {"endpoint": "track", "status": "404"}, 1),
        (requests, {"endpoint": "other", "status": "404"}, 1),
        (requests, {"endpoint": "healthz", "status": "200"}, 1),
        (errors, {"endpoint": "identify", "kind": "bad_request"}, 1),
        (errors, {"endpoint": "identify", "kind": "unsupported_audio"}, 1),
        (errors, {"endpoint": "track", "kind": "not_found"}, 1),
        (errors, {"endpoint": "other", "kind": "not_found"}, 1),
        (errors, {"endpoint": "stats", "kind": "not_found"}, 0),
        ("brivelstone_http_request_duration_seconds_count", {"endpoint": "identify"}, 5),
        ("brivelstone_http_request_duration_seconds_bucket", {"endpoint": "identify",
                                                              "le": "+Inf"}, 5),
        ("brivelstone_requests_in_flight", {}, 0),
        ("brivelstone_requests_in_flight_limit", {}, 4),
    ]
    for name, labels, value in expected:
        assert metric(samples, name, **labels) == value, (name, labels)
    # Buckets grow with their bound.
    buckets = sorted((float(dict(labels)["le"]), value) for (name, labels), value in
                     samples.items() if name.endswith("_bucket") and
                     dict(labels)["endpoint"] == "identify")
    assert [value for _, value in buckets] == sorted(value for _, value in buckets)
    assert metric(samples, "brivelstone_http_request_duration_seconds_sum",
                  endpoint="identify") > 0
    assert metric(samples, "process_resident_memory_bytes") > 0


def test_the_json_log_has_one_object_per_request_without_query_or_token(cli_path, tracks,
                                                                         tmp_path):
    paths, _ = tracks
    database = str(tmp_path / "index.db")
    subprocess.run([cli_path, "index", "add", "-q", database, paths[0]], check=True,
                   capture_output=True)
    running = Service(cli_path, database, "--log-format", "json")
    try:
        running.request("GET", "/v1/tracks?path=" + urllib.parse.quote("/secret/place.wav"))
        running.request("GET", "/v1/stats", headers={"Authorization": "Bearer " + TOKEN})
        running.request("GET", "/nowhere%C3%A9")
    finally:
        status, stderr = running.stop()
    assert status == 0
    lines = [json.loads(line) for line in stderr.splitlines() if line.startswith("{")]
    assert [(line["method"], line["path"], line["status"]) for line in lines] == [
        ("GET", "/v1/tracks", 404), ("GET", "/v1/stats", 200), ("GET", "/nowhere\u00e9", 404)]
    assert [line.get("error") for line in lines] == ["not_found", None, "not_found"]
    for line in lines:
        assert line["bytes"] > 0 and line["ms"] >= 0 and line["time"].endswith("Z")
    assert "secret" not in stderr and TOKEN not in stderr


def test_two_services_on_one_database_see_each_others_writes(cli_path, tracks, tmp_path):
    paths, clip = tracks
    url = fresh_database()
    subprocess.run([cli_path, "index", "add", "-q", url, paths[0]], check=True,
                   capture_output=True)
    token = tmp_path / "token"
    token.write_text(TOKEN + "\n")
    token.chmod(0o600)
    writer = Service(cli_path, url, "--token-file", str(token))
    reader = Service(cli_path, url, "--db-connections", "2")
    try:
        audio = open(clip, "rb").read()
        assert reader.request("POST", "/v1/identify", audio)[2]["matches"] == []
        added_path = "shared/track2.wav"
        code, _, added = writer.request(
            "POST", "/v1/tracks?" + urllib.parse.urlencode({"path": added_path}),
            open(paths[2], "rb").read(), {"Authorization": "Bearer " + TOKEN})
        assert code == 201, added
        # Found through the other process, which keeps nothing of its own.
        code, _, found = reader.request("POST", "/v1/identify", audio)
        assert code == 200 and [m["id"] for m in found["matches"]] == [added["id"]], found
        assert reader.request("GET", "/v1/tracks?path=" + added_path)[2]["id"] == added["id"]
        assert reader.request("GET", "/v1/stats")[2]["tracks"] == 2
        code, _, _ = writer.request("DELETE", f"/v1/tracks/{added['id']}",
                                    headers={"Authorization": "Bearer " + TOKEN})
        assert code == 200
        assert reader.request("POST", "/v1/identify", audio)[2]["matches"] == []
        assert reader.request("GET", f"/v1/tracks/{added['id']}")[0] == 404
        samples = parse_metrics(
            urllib.request.urlopen(reader.url("/metrics")).read().decode())
        assert metric(samples, "brivelstone_db_connections_limit") == 2
        assert metric(samples, "brivelstone_db_connections_open") >= 1
        assert metric(samples, "brivelstone_db_connections_in_use") == 0
    finally:
        for service in (writer, reader):
            status, stderr = service.stop()
            assert status == 0, stderr


def test_a_request_that_finds_every_connection_busy_gets_503_and_retry_after(cli_path, tracks):
    paths, _ = tracks
    url = fresh_database()
    subprocess.run([cli_path, "index", "add", "-q", url, paths[0]], check=True,
                   capture_output=True)
    running = Service(cli_path, url, "--db-connections", "1", "--db-wait", "0.2")
    # A session that holds the tracks' table, so the service's one
    # connection waits on it for as long as the session keeps it.
    holder = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", url],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        holder.stdin.write("BEGIN;\nLOCK TABLE brivelstone_tracks IN ACCESS EXCLUSIVE MODE;\n"
                           "SELECT 'held';\n")
        holder.stdin.flush()
        assert "held" in holder.stdout.readline()
        first = {}
        waiting = threading.Thread(
            target=lambda: first.update(answer=running.request("GET", "/v1/tracks/1")))
        waiting.start()
        # Until the first request holds the one connection (waiting on the lock).
        while True:
            samples = parse_metrics(urllib.request.urlopen(
                running.url("/metrics")).read().decode())
            if metric(samples, "brivelstone_db_connections_in_use") == 1:
                break
        code, headers, answer = running.request("GET", "/v1/tracks/1")
        assert (code, answer["error"]["kind"]) == (503, "busy"), answer
        assert headers["Retry-After"] == "1"
        assert "connection" in answer["error"]["message"]
        holder.stdin.write("ROLLBACK;\n")
        holder.stdin.flush()
        waiting.join()
        assert first["answer"][0] == 200, first
        assert running.request("GET", "/v1/tracks/1")[0] == 200
    finally:
        holder.stdin.close()
        holder.wait()
        status, stderr = running.stop()
    assert status == 0, stderr


def test_idle_connections_do_not_keep_others_waiting(cli_path, tracks, tmp_path):
    paths, clip = tracks
    database = str(tmp_path / "index.db")
    subprocess.run([cli_path, "index", "add", "-q", database, paths[2]], check=True,
                   capture_output=True)
    # Idle connections would be kept for an hour: only threads of their own
    # let the other clients through meanwhile.
    running = Service(cli_path, database, "--max-in-flight", "2", "--idle-timeout", "3600",
                      "--read-timeout", "3600")
    host, port = running.address.rsplit(":", 1)
    idle = []
    try:
        for _ in range(40):
            idle.append(socket.create_connection((host, int(port))))
        # Half of them have begun a request and stopped.
        for connection in idle[::2]:
            connection.sendall(b"POST /v1/identify HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n")
        assert running.request("GET", "/healthz")[0] == 200
        code, _, answer = running.request("POST", "/v1/identify", open(clip, "rb").read())
        assert code == 200 and answer["matches"], answer
    finally:
        for connection in idle:
            connection.close()
        status, stderr = running.stop()
    assert status == 0, stderr


def metrics_of(service):
    return parse_metrics(__import__("urllib.request").request.urlopen(
        service.url("/metrics")).read().decode())


def test_requests_beyond_the_slots_wait_in_a_bounded_queue_then_get_503(cli_path, tracks):
    paths, _ = tracks
    url = fresh_database()
    subprocess.run([cli_path, "index", "add", "-q", url, paths[0]], check=True,
                   capture_output=True)
    cases = [
        # options, what the second request gets while the first holds the slot
        (["--queue-wait", "0"], "refused"),
        (["--queue-wait", "60000", "--max-queued", "1"], "queued"),
    ]
    for options, second in cases:
        running = Service(cli_path, url, "--max-in-flight", "1", "--db-wait", "60", *options)
        holder = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", url],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        answers = {}
        threads = []

        def ask(name):
            thread = threading.Thread(
                target=lambda: answers.update({name: running.request("GET", "/v1/tracks/1")}))
            thread.start()
            threads.append(thread)

        try:
            holder.stdin.write("BEGIN;\nLOCK TABLE brivelstone_tracks IN ACCESS EXCLUSIVE MODE;\n"
                               "SELECT 'held';\n")
            holder.stdin.flush()
            assert "held" in holder.stdout.readline()
            ask("first")
            while metric(metrics_of(running), "brivelstone_requests_in_flight") != 1:
                pass
            if second == "refused":
                code, headers, answer = running.request("GET", "/v1/tracks/1")
                assert (code, answer["error"]["kind"]) == (503, "busy"), options
                assert "1 answered and 0 waiting" in answer["error"]["message"]
                assert headers["Retry-After"] == "1"
            else:
                ask("second")
                while metric(metrics_of(running), "brivelstone_requests_queued") != 1:
                    pass
                # The queue is full: the third is refused at once.
                code, _, answer = running.request("GET", "/v1/tracks/1")
                assert (code, answer["error"]["kind"]) == (503, "busy"), options
                assert "1 answered and 1 waiting" in answer["error"]["message"]
            holder.stdin.write("ROLLBACK;\n")
            holder.stdin.flush()
            for thread in threads:
                thread.join()
            assert {name: answer[0] for name, answer in answers.items()} == (
                {"first": 200} if second == "refused" else {"first": 200, "second": 200})
        finally:
            holder.stdin.close()
            holder.wait()
            status, stderr = running.stop()
        assert status == 0, stderr
