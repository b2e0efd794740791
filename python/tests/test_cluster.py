# SPDX-License-Identifier: Apache-2.0
# brivelstone.cluster on the scheduler and two single-threaded worker
# processes of scripts/with-dask-cluster: the index it builds equals the
# program's own `index add` of the same files, a re-run skips what is stored
# unchanged, and a worker killed mid-run loses and doubles nothing. The last
# test kills a worker, so it stays last.
import json
import os
import signal
import subprocess

import pytest

from brivelstone import Index
from brivelstone.cluster import index_files
from conftest import music, write_wav
from servers import fresh_database, server_env

FILES = 16


def library_name(folder, seed):
    return os.path.join(folder, "track07.d" if seed == 7 else "", f"track{seed:02d}.wav")


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster-library")
    # A folder inside comes in its place among the names, in byte order.
    (folder / "track07.d").mkdir()
    for seed in range(FILES):
        write_wav(library_name(str(folder), seed), music(10, 22050, 1, 500 + seed), 22050)
    clip = str(tmp_path_factory.mktemp("clips") / "clip.wav")
    write_wav(clip, music(10, 22050, 1, 507)[22050:22050 * 10], 22050)
    return str(folder), clip


@pytest.fixture(scope="module")
def scheduler():
    return server_env("BRIVELSTONE_TEST_DASK_SCHEDULER")


def snapshot(location, clip):
    """What an index holds, leaving out ids (a cluster assigns them as tasks finish)."""
    with Index(location, mode="r") as index:
        tracks = sorted((t.path, t.content_hash, t.duration_seconds) for t in index)
        stats = index.stats()
        found = [(m.track.path, m.offset_seconds, m.distance) for m in index.identify(clip)]
    return tracks, (stats.tracks, stats.frames, stats.postings), found


def store_location(kind, tmp_path):
    return fresh_database() if kind == "postgres" else str(tmp_path / "index.db")


@pytest.mark.parametrize("kind", ["postgres", "sqlite"])
def test_a_cluster_run_gives_the_index_of_one_machine(kind, library, scheduler, cli_path,
                                                       tmp_path):
    folder, clip = library
    single = str(tmp_path / "single.db")
    done = subprocess.run([cli_path, "index", "add", single, folder], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    location = store_location(kind, tmp_path)
    seen = []
    outcomes = index_files(location, [folder, os.path.join(folder, "missing.wav")],
                           scheduler=scheduler, task_size=3,
                           progress=lambda done, total: seen.append((done, total)))
    names = [library_name(folder, seed) for seed in range(FILES)]
    # Input order: the folder's files in byte order, depth first, then the
    # missing file with its error.
    assert [outcome.path for outcome in outcomes] == names + [os.path.join(folder, "missing.wav")]
    assert [outcome.result for outcome in outcomes] == ["added"] * FILES + ["failed"]
    assert "cannot open" in outcomes[-1].error
    assert seen[-1] == (FILES + 1, FILES + 1)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)
    expected = snapshot(single, clip)
    assert expected[2] and expected[2][0][0] == names[7]
    assert snapshot(location, clip) == expected


@pytest.mark.parametrize("kind", ["postgres", "sqlite"])
def test_a_rerun_skips_what_is_stored_unchanged(kind, library, scheduler, tmp_path):
    folder, _ = library
    location = store_location(kind, tmp_path)
    first = index_files(location, [folder], scheduler=scheduler)
    changed = tmp_path / "changed.wav"
    write_wav(str(changed), music(10, 22050, 1, 900), 22050)
    first += index_files(location, [str(changed)], scheduler=scheduler)
    write_wav(str(changed), music(10, 22050, 1, 901), 22050)
    again = index_files(location, [folder, str(changed)], scheduler=scheduler)
    assert [o.result for o in again] == ["unchanged"] * FILES + ["replaced"]
    assert [o.id for o in again] == [o.id for o in first]
    with Index(location, mode="r") as index:
        assert len(index) == FILES + 1


def test_the_command_reports_each_file_and_a_bad_index_in_one_line(library, scheduler):
    folder, _ = library
    location = fresh_database()
    command = ["/usr/bin/python3", "-m", "brivelstone.cluster", "--scheduler", scheduler]
    done = subprocess.run(command + ["--format", "json", location, folder, "/nonexistent.wav"],
                          capture_output=True, text=True)
    assert done.returncode == 1
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == FILES and {line["result"] for line in lines} == {"added"}
    assert done.stderr.splitlines() == [
        "brivelstone-cluster: /nonexistent.wav: cannot open: No such file or directory"]
    server = server_env("BRIVELSTONE_TEST_PG_URL").split("@", 1)[1]
    refused = subprocess.run(command + [f"postgresql://brivelstone:Wr0ngSecret@{server}", folder],
                             capture_output=True, text=True)
    assert refused.returncode == 1 and refused.stdout == ""
    assert len(refused.stderr.splitlines()) == 1
    assert "password authentication failed" in refused.stderr
    assert "Wr0ngSecret" not in refused.stderr
    usage = subprocess.run(command + [location], capture_output=True, text=True)
    assert usage.returncode == 2


@pytest.mark.parametrize("mode", ["quiet", "log", "verbose"])
def test_dasks_own_messages_go_to_the_log_or_with_verbose_to_standard_error(mode, library,
                                                                             scheduler, tmp_path):
    # Dask's debug messages stand for what it says on its own under load
    # (timeouts, a slow event loop): no failure of a file, no line of the program.
    folder, _ = library
    log = tmp_path / "dask.log"
    options = {"quiet": [], "log": ["--log", str(log)], "verbose": ["--verbose"]}[mode]
    env = dict(os.environ, DASK_LOGGING__DISTRIBUTED="debug")
    done = subprocess.run(["/usr/bin/python3", "-m", "brivelstone.cluster", "--scheduler",
                           scheduler, *options, fresh_database(), library_name(folder, 3),
                           "/nonexistent.wav"], capture_output=True, text=True, env=env)
    assert done.returncode == 1, done.stderr
    assert len(done.stdout.splitlines()) == 1
    ours = "brivelstone-cluster: /nonexistent.wav: cannot open: No such file or directory"
    lines = done.stderr.splitlines()
    if mode == "verbose":
        assert ours in lines and any("distributed" in line and "DEBUG" in line for line in lines)
    else:
        assert lines == [ours]
    if mode == "log":
        assert "DEBUG" in log.read_text() and ours not in log.read_text()


def pg_password():
    """The test server's password, from the password file scripts/with-postgres wrote."""
    with open(server_env("PGPASSFILE"), encoding="utf-8") as file:
        return file.readline().rstrip("\n").rsplit(":", 1)[1]


def with_password(url, spelling):
    password = pg_password()
    if spelling == "user part":
        return url.replace("brivelstone@", f"brivelstone:{password}@", 1), password
    return url + f"?pass%77ord={password}", password


@pytest.mark.parametrize("spelling", ["user part", "query"])
def test_no_task_and_no_log_carries_the_password(spelling, library, scheduler):
    from distributed import Client

    folder, _ = library
    location, password = with_password(fresh_database(), spelling)
    seen = {}

    def task_arguments(dask_scheduler):
        import pickle
        return {key: pickle.dumps(task.run_spec) + repr(task.run_spec).encode()
                for key, task in dask_scheduler.tasks.items()
                if str(key).startswith("brivelstone-index-")}

    # Each task is on the scheduler at least until the client has its answer;
    # under load the last ones may reach it after the first is done.
    with Client(scheduler) as spy:
        def look(done, total):
            seen.update(spy.run_on_scheduler(task_arguments))

        outcomes = index_files(location, [folder], scheduler=scheduler, task_size=1,
                               progress=look)
    assert [o.result for o in outcomes] == ["added"] * FILES
    assert len(seen) == FILES, "the tasks were gone before they were looked at"
    assert all(password.encode() not in arguments for arguments in seen.values())
    logs = server_env("BRIVELSTONE_TEST_DASK_LOG_DIR")
    for name in os.listdir(logs):
        if name.endswith(".log"):
            with open(os.path.join(logs, name), "rb") as file:
                assert password.encode() not in file.read(), name


@pytest.mark.parametrize("url, says", [
    ("postgresql://u@db.example/music?sslpassword=Sup3rS3cret", "sslpassword would travel"),
    ("postgresql://u@db.example/music?SSL%50ASSWORD=Sup3rS3cret", "SSLPASSWORD would travel"),
    ("postgresql://u:Sup3r/S3cret@db.example/music", "write them %-encoded"),
    ("host=db.example dbname=music password=Sup3rS3cret", "string's password would travel"),
])
def test_a_url_whose_secret_cannot_be_kept_out_of_the_tasks_is_refused_before_any_work(
        url, says, library):
    folder, _ = library
    with pytest.raises(ValueError, match=says) as raised:
        index_files(url, [folder], scheduler="tcp://127.0.0.1:1")
    assert "S3cret" not in str(raised.value)


def test_a_key_value_connection_string_names_the_server_index(library, scheduler):
    folder, _ = library
    url = fresh_database()
    user, server = url.split("://", 1)[1].split("@", 1)
    host, port = server.split("/", 1)[0].split(":")
    location = f"host={host} port={port} dbname={url.rsplit('/', 1)[1]} user={user}"
    outcomes = index_files(location, [library_name(folder, 2)], scheduler=scheduler)
    assert [(o.result, o.error) for o in outcomes] == [("added", None)]
    with Index(url, mode="r") as index:
        assert [t.path for t in index] == [library_name(folder, 2)]


def test_the_local_workers_read_the_password_from_a_file_of_the_run(library, monkeypatch):
    folder, _ = library
    location, _ = with_password(fresh_database(), "user part")
    # Only the URL knows the password now; the workers get it another way.
    monkeypatch.delenv("PGPASSFILE")
    outcomes = index_files(location, [library_name(folder, 0)], workers=1)
    assert [(o.result, o.error) for o in outcomes] == [("added", None)]


def listening_addresses():
    """The TCP addresses this process and its children listen on, from /proc."""
    pids = {os.getpid()}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == os.getpid():
                pids.add(int(entry))
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as sockets:
            for line in list(sockets)[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    address, port = fields[1].split(":")
                    if len(address) == 8:
                        host = ".".join(str(int(address[i:i + 2], 16)) for i in (6, 4, 2, 0))
                    else:
                        host = f"[{address}]"  # IPv6, in the table's own hex
                    found.add((host, int(port, 16)))
    return found


@pytest.mark.parametrize("dashboard", ["default", "off"])
def test_the_local_cluster_listens_on_loopback_only(dashboard, library, tmp_path):
    folder, _ = library
    seen = []
    outcomes = index_files(str(tmp_path / "index.db"), [library_name(folder, 1)], workers=1,
                           progress=lambda done, total: seen.append(listening_addresses()),
                           **({"dashboard": None} if dashboard == "off" else {}))
    assert [o.result for o in outcomes] == ["added"]
    assert seen and seen[0], "nothing listens while the cluster runs"
    assert {host for host, _ in seen[0]} == {"127.0.0.1"}, seen[0]


def test_a_worker_killed_mid_run_leaves_every_file_indexed_once(library, scheduler):
    folder, _ = library
    pids = [int(pid) for pid in server_env("BRIVELSTONE_TEST_DASK_WORKER_PIDS").split()]
    assert len(pids) >= 2, "the cluster needs a worker left after one is killed"
    location = fresh_database()
    killed = []

    def kill_one(done, total):
        if not killed:
            os.kill(pids[0], signal.SIGKILL)
            killed.append(done)

    outcomes = index_files(location, [folder], scheduler=scheduler, task_size=1,
                           progress=kill_one)
    assert killed and killed[0] < FILES, "the worker was killed after the run"
    assert [o.error for o in outcomes] == [None] * FILES
    with Index(location, mode="r") as index:
        paths = [track.path for track in index]
    assert sorted(paths) == sorted(o.path for o in outcomes)
    assert len(set(paths)) == FILES
