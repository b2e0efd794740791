# SPDX-License-Identifier: Apache-2.0
# A PostgreSQL index as a service sees it: readers and writers in turn
# through a transaction-mode pooler (scripts/with-pgbouncer), a server that
# stops and starts in the middle of a run, key=value connection strings, and
# roles that may only read or also write. The outage tests stop the shared
# test server and start it again before they end.
import json
import os
import re
import secrets
import subprocess
import sys
import threading
import time

import pytest

from brivelstone import Index, MatchError
from conftest import music, write_wav
from servers import fresh_database, psql, server_env

FILES = 8
SECRET = "Wr0ngSecret"
# Long enough for a server to stop and start on a loaded machine.
OUTAGE_RETRY = {"BRIVELSTONE_PG_RETRY_SECONDS": "120"}


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    folder = tmp_path_factory.mktemp("service-library")
    paths = []
    for seed in range(FILES):
        path = str(folder / f"track{seed}.wav")
        write_wav(path, music(12, 22050, 1, 700 + seed), 22050)
        paths.append(path)
    clip = str(folder / "clip.wav")
    write_wav(clip, music(12, 22050, 1, 703)[22050 * 2:22050 * 11], 22050)
    return paths, clip


def run(cli, *args, env=None, cwd=None):
    return subprocess.run([cli, *args], capture_output=True, text=True, cwd=cwd,
                          env=None if env is None else {**os.environ, **env})


def through_pooler(url):
    """The same database, reached through the pooler."""
    pooler = server_env("BRIVELSTONE_TEST_PGBOUNCER_URL")
    return pooler.rsplit("/", 1)[0] + "/" + url.rsplit("/", 1)[1]


def listed(cli, url):
    done = run(cli, "index", "list", url, "--format", "json")
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def contents(url, clip):
    """What an index holds, ids left out, and its answer for the clip."""
    with Index(url, mode="r") as index:
        tracks = sorted((t.path, t.content_hash) for t in index)
        stats = index.stats()
        found = [(m.track.path, m.offset_seconds) for m in index.identify(clip)]
    return tracks, (stats.tracks, stats.frames, stats.postings), found


def test_readers_and_writers_in_turn_through_a_transaction_pooler(cli_path, library):
    paths, clip = library
    url = fresh_database()
    pooled = through_pooler(url)
    # The pooler has one server connection per database: each client below
    # gets the connection the one before it used.
    steps = [
        ("index", "add", pooled, paths[3]),
        ("identify", pooled, clip),
        ("index", "add", pooled, paths[1]),
        ("index", "list", pooled),
        ("index", "stats", pooled),
        ("index", "add", pooled, paths[2]),
    ]
    for step in steps:
        done = run(cli_path, *step)
        assert done.returncode == 0, f"{step}: {done.stderr}"
    with Index(pooled, mode="r") as reader:
        assert reader.identify(clip)[0].track.path == paths[3]
        assert reader.stats().tracks == 3
    with Index(pooled, mode="w") as writer:
        assert writer.add(paths[0]).result == "added"
    with Index(pooled, mode="r") as reader:
        assert len(list(reader)) == 4
        with pytest.raises(MatchError, match="read-only transaction"):
            reader.add(paths[4])
    # A reader's refusal to write stays its own.
    with Index(pooled, mode="w") as writer:
        assert writer.add(paths[4]).result == "added"
    assert sorted(t["path"] for t in listed(cli_path, url)) == sorted(paths[:5])


class Server:
    """The test server's stop and start, as scripts/with-postgres gives them."""

    def __init__(self):
        self.command = server_env("BRIVELSTONE_TEST_PG_SERVER")
        self.down = False

    def stop(self):
        subprocess.run([self.command, "stop"], check=True)
        self.down = True

    def start(self):
        subprocess.run([self.command, "start"], check=True)
        self.down = False


@pytest.fixture
def server():
    control = Server()
    yield control
    if control.down:
        control.start()


def hold_tracks_table(url):
    """A session that holds a lock every writer of the index waits for."""
    holder = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", url],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    holder.stdin.write("BEGIN; LOCK TABLE brivelstone_tracks IN SHARE MODE; SELECT 'held';\n")
    holder.stdin.flush()
    assert holder.stdout.readline().strip() == "held"
    return holder


def wait_for_a_waiting_writer(url, writer):
    """Until a session of the index's database waits for the held lock."""
    name = url.rsplit("/", 1)[1]
    for _ in range(2400):
        assert writer.poll() is None, "the writer ended before it met the lock"
        done = subprocess.run(
            ["psql", "-X", "-A", "-t", server_env("BRIVELSTONE_TEST_PG_URL"), "-c",
             "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
             f" AND datname = '{name}'"], capture_output=True, text=True, check=True)
        if int(done.stdout.strip()) > 0:
            return
        time.sleep(0.05)
    pytest.fail("no writer waited for the lock")


def writers(cli_path, url, paths):
    return {
        "index add": [cli_path, "index", "add", url, *paths, "--batch", "2"],
        "cluster": [sys.executable, "-m", "brivelstone.cluster", url, *paths, "--workers", "2",
                    "--task-size", "2"],
    }


@pytest.mark.parametrize("writer", ["index add", "cluster"])
def test_a_run_that_meets_a_server_restart_completes_with_nothing_lost_or_doubled(
        writer, cli_path, library, server):
    paths, clip = library
    reference = fresh_database()
    assert run(cli_path, "index", "add", reference, *paths).returncode == 0
    url = fresh_database()
    assert run(cli_path, "index", "add", url, paths[0]).returncode == 0
    holder = hold_tracks_table(url)
    # The writer stops in the middle of a transaction, waiting for the
    # lock, when the server goes down under it.
    process = subprocess.Popen(writers(cli_path, url, paths)[writer], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True,
                               env={**os.environ, **OUTAGE_RETRY})
    try:
        wait_for_a_waiting_writer(url, process)
        server.stop()
        holder.stdin.close()  # its session ended with the server
        holder.wait(timeout=60)
        time.sleep(1)  # refused connections for a while, not only a broken one
        server.start()
        out, err = process.communicate(timeout=300)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert process.returncode == 0, err
    results = dict(line.split("\t")[:2] for line in out.splitlines())
    assert results == {path: ("unchanged" if path == paths[0] else "added") for path in paths}
    assert contents(url, clip) == contents(reference, clip)


def test_an_index_object_keeps_working_across_server_restarts(library, server, monkeypatch):
    paths, clip = library
    for name, value in OUTAGE_RETRY.items():
        monkeypatch.setenv(name, value)
    url = fresh_database()
    with Index(url, mode="c") as index:
        assert index.add(paths[0]).result == "added"
        assert index.add(paths[3]).result == "added"
        before = [(m.track.path, m.offset_seconds) for m in index.identify(clip)]
        server.stop()
        server.start()
        # The connection it had is gone: it connects again.
        assert [(m.track.path, m.offset_seconds) for m in index.identify(clip)] == before
        assert index.add(paths[1]).result == "added"
        # Called while the server is away, it waits for it.
        server.stop()
        answers = []
        adding = threading.Thread(target=lambda: answers.append(index.add(paths[2])))
        adding.start()
        time.sleep(1)
        server.start()
        adding.join(timeout=300)
        assert not adding.is_alive()
        assert [answer.result for answer in answers] == ["added"]
        assert sorted(t.path for t in index) == sorted(paths[:4])
        assert index.stats().tracks == 4


def test_a_server_that_stays_away_fails_after_the_retry_bound(library, server, monkeypatch):
    paths, _ = library
    url = fresh_database()
    monkeypatch.setenv("BRIVELSTONE_PG_RETRY_SECONDS", "0.5")
    with Index(url, mode="c") as index:
        index.add(paths[0])
        server.stop()
        with pytest.raises(MatchError, match="cannot connect"):
            index.stats()
        server.start()
        assert index.stats().tracks == 1
    for bad in ("-1", "soon", "1e9"):
        monkeypatch.setenv("BRIVELSTONE_PG_RETRY_SECONDS", bad)
        with pytest.raises(MatchError, match="BRIVELSTONE_PG_RETRY_SECONDS takes a number"):
            Index(url, mode="r")


def conninfo(url, **extra):
    """The URL's server and database as a key=value connection string."""
    match = re.fullmatch(r"postgresql://(\w+)@([\d.]+):(\d+)/(\w+)", url)
    user, host, port, name = match.groups()
    words = {"host": host, "port": port, "dbname": name, "user": user, **extra}
    return " ".join(f"{key}={value}" for key, value in words.items())


def test_a_key_value_connection_string_names_a_server_never_a_file(cli_path, library, tmp_path):
    paths, clip = library
    url = fresh_database()
    work = tmp_path / "work"
    work.mkdir()
    location = conninfo(url)
    done = run(cli_path, "index", "add", location, paths[0], cwd=work)
    assert done.returncode == 0, done.stderr
    assert [t["path"] for t in listed(cli_path, url)] == [paths[0]]
    with Index(location, mode="r") as index:
        assert index.stats().tracks == 1
    refused = [
        (conninfo(url, password=SECRET), "password authentication failed"),
        (f"  dbname = {url.rsplit('/', 1)[1]} host=127.0.0.1 port=1 password='{SECRET}'",
         "cannot connect"),
        (f"pasword={SECRET} " + conninfo(url), '"pasword" is none of its keywords'),
    ]
    for location, says in refused:
        for command in (["index", "add", location, paths[1]], ["index", "stats", location],
                        ["identify", location, clip]):
            done = run(cli_path, *command, cwd=work, env={"BRIVELSTONE_PG_RETRY_SECONDS": "0"})
            where = f"{command}: {done.stderr!r}"
            assert done.returncode == 1, where
            lines = done.stderr.splitlines()
            assert len(lines) == 1 and says in lines[0], where
            assert SECRET not in done.stdout + done.stderr, where
    assert os.listdir(work) == []
    assert [t["path"] for t in listed(cli_path, url)] == [paths[0]]


def documented_grants():
    """The README's statements that make a reader and a writer role."""
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    block = re.search(r"<!-- roles -->\n```sql\n(.*?)```", text, re.S)
    assert block, "the README lists no roles"
    return block.group(1)


def test_a_reader_role_reads_and_a_writer_role_writes(cli_path, library, tmp_path):
    paths, clip = library
    url = fresh_database()
    assert run(cli_path, "index", "add", url, paths[0]).returncode == 0
    name = url.rsplit("/", 1)[1]
    suffix = name[2:]
    roles = {"reader": f"r_{suffix}", "writer": f"w_{suffix}"}
    passwords = {role: secrets.token_hex(12) for role in roles.values()}
    grants = documented_grants().replace("music", name)
    grants = grants.replace("brivelstone_reader", roles["reader"])
    grants = grants.replace("brivelstone_writer", roles["writer"])
    for role, password in passwords.items():
        grants = grants.replace(f"CREATE ROLE {role} LOGIN",
                                f"CREATE ROLE {role} LOGIN PASSWORD '{password}'")
    psql(url, grants)
    passfile = tmp_path / "pgpass"
    with open(server_env("PGPASSFILE")) as original:
        entries = original.read()
    host_port = url.split("@", 1)[1].rsplit("/", 1)[0]
    for role, password in passwords.items():
        entries += f"{host_port}:*:{role}:{password}\n"
    passfile.write_text(entries)
    passfile.chmod(0o600)
    env = {"PGPASSFILE": str(passfile), "BRIVELSTONE_PG_RETRY_SECONDS": "0"}

    def as_role(kind):
        return url.replace("brivelstone@", roles[kind] + "@", 1)

    reader = as_role("reader")
    for command in (["identify", reader, clip], ["index", "list", reader],
                    ["index", "stats", reader]):
        done = run(cli_path, *command, env=env)
        assert done.returncode == 0, f"{command}: {done.stderr}"
    for command in (["index", "add", reader, paths[1]], ["index", "remove", reader, "1"]):
        done = run(cli_path, *command, env=env)
        assert done.returncode == 1, done.stderr
        lines = done.stderr.splitlines()
        assert len(lines) == 1 and "permission denied for table brivelstone_tracks" in lines[0], \
            done.stderr
    writer = as_role("writer")
    done = run(cli_path, "index", "add", writer, paths[1], paths[2], env=env)
    assert done.returncode == 0, done.stderr
    assert run(cli_path, "index", "remove", writer, "1", env=env).returncode == 0
    assert sorted(t["path"] for t in listed(cli_path, url)) == sorted(paths[1:3])
