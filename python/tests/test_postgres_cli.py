# SPDX-License-Identifier: Apache-2.0
# The program's index commands against a PostgreSQL server: unusable
# locations each give one clear line without a password, and two programs
# adding overlapping files at once leave each track once.
import os
import subprocess

import pytest

from conftest import music, write_wav
from servers import fresh_database, psql, server_env

SECRET = "Wr0ngSecret"


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    folder = tmp_path_factory.mktemp("library")
    paths = []
    for seed in range(10):
        path = str(folder / f"track{seed}.wav")
        write_wav(path, music(12, 22050, 1, 300 + seed), 22050)
        paths.append(path)
    clip = str(folder / "clip.wav")
    write_wav(clip, music(12, 22050, 1, 303)[22050 * 2:22050 * 11], 22050)
    return paths, clip


def run(cli, *args):
    return subprocess.run([cli, *args], capture_output=True, text=True)


def unusable_locations():
    url = server_env("BRIVELSTONE_TEST_PG_URL")
    server = url.split("@", 1)[1]  # 127.0.0.1:PORT/brivelstone
    newer = fresh_database()
    return [
        ("postgresql://brivelstone@127.0.0.1:notaport/x", "cannot connect"),
        ("postgresql://brivelstone@127.0.0.1:1/brivelstone", "cannot connect"),
        (f"postgresql://brivelstone:{SECRET}@{server}", "password authentication failed"),
        (f"POSTGRESQL://brivelstone:{SECRET}@{server}", "password authentication failed"),
        (f"postgresql://brivelstone@{server}?pass%77ord={SECRET}", "password authentication failed"),
        (newer, "newer version (schema 9"),
    ]


def test_unusable_locations_give_one_line_and_status_1(cli_path, library):
    paths, clip = library
    cases = unusable_locations()
    newer = cases[-1][0]
    assert run(cli_path, "index", "add", newer, paths[0]).returncode == 0
    psql(newer, "UPDATE brivelstone_schema SET value = '9' WHERE name = 'version'")
    for location, says in cases:
        for command in (["index", "add", location, paths[0]], ["index", "list", location],
                        ["index", "stats", location], ["identify", location, clip],
                        ["index", "remove", location, "1"]):
            done = run(cli_path, *command)
            where = f"{command}: {done.stderr!r}"
            assert done.returncode == 1, where
            assert done.stdout == "", where
            lines = done.stderr.splitlines()
            assert len(lines) == 1 and says in lines[0], where
            assert lines[0].startswith("brivelstone: "), where
            assert SECRET not in done.stderr, where


def test_two_concurrent_adds_of_overlapping_files_leave_each_track_once(cli_path, library):
    paths, clip = library
    url = fresh_database()
    # Both start on an index without its tables: they race for the schema too.
    first = subprocess.Popen([cli_path, "index", "add", url, *paths[:7], "--batch", "2"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    second = subprocess.Popen([cli_path, "index", "add", url, *reversed(paths[3:]), "--batch", "3"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for process in (first, second):
        out, err = process.communicate(timeout=300)
        assert process.returncode == 0, err
    listed = run(cli_path, "index", "list", url, "--format", "json")
    assert listed.returncode == 0, listed.stderr
    import json
    tracks = [json.loads(line) for line in listed.stdout.splitlines()]
    assert sorted(track["path"] for track in tracks) == sorted(os.path.abspath(p) for p in paths)
    stats = json.loads(run(cli_path, "index", "stats", url, "--format", "json").stdout)
    assert stats["tracks"] == len(paths)
    found = run(cli_path, "identify", url, clip, "--format", "json")
    assert found.returncode == 0, found.stderr
    matches = json.loads(found.stdout)["matches"]
    assert matches and matches[0]["path"] == os.path.abspath(paths[3])


def test_a_password_in_the_url_is_never_printed(cli_path, library):
    paths, clip = library
    url = fresh_database()
    with open(server_env("PGPASSFILE")) as passfile:
        password = passfile.read().strip().rsplit(":", 1)[1]
    with_password = url.replace("brivelstone@", f"brivelstone:{password}@", 1)
    for command in (["index", "add", with_password, paths[0], "/nonexistent.wav"],
                    ["index", "stats", with_password], ["index", "list", with_password],
                    ["identify", with_password, clip, "/nonexistent.wav"]):
        done = run(cli_path, *command)
        assert done.returncode == (1 if "/nonexistent.wav" in command else 0), done.stderr
        assert password not in done.stdout + done.stderr, command
    stats = run(cli_path, "index", "stats", with_password).stdout
    assert stats.startswith(url + "\t1 tracks"), stats
