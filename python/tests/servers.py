# SPDX-License-Identifier: Apache-2.0
# The servers the cluster and PostgreSQL tests run beside, as started by
# scripts/with-postgres and scripts/with-dask-cluster: a missing one is a
# failure of the run, never a skip.
import os
import subprocess
import uuid

import pytest


def server_env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run under scripts/with-postgres and "
                    "scripts/with-dask-cluster (ctest: python.pytest)")
    return value


def psql(url: str, sql: str) -> None:
    subprocess.run(["psql", "-q", "-X", "-v", "ON_ERROR_STOP=1", url, "-c", sql], check=True,
                   capture_output=True)


def fresh_database() -> str:
    """The URL of a new, empty database on the test server."""
    url = server_env("BRIVELSTONE_TEST_PG_URL")
    name = "t_" + uuid.uuid4().hex[:12]
    psql(url, f"CREATE DATABASE {name}")
    return url.rsplit("/", 1)[0] + "/" + name
