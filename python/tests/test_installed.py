# SPDX-License-Identifier: Apache-2.0
# The package as `cmake --install` lays it out: it finds the module in the
# prefix's plugin folder (lib/brivelstone/) and gives the same fingerprint.
import os
import subprocess
import sys

import pytest

import brivelstone


def test_an_installed_prefix_works_from_anywhere(tmp_path, sample_path):
    build = os.environ.get("BRIVELSTONE_TEST_BUILD_DIR")
    if not build:
        pytest.fail("BRIVELSTONE_TEST_BUILD_DIR is not set: run these tests through ctest")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    packages = prefix / "lib" / "python3" / "dist-packages"
    assert not (packages / "brivelstone" / "libbrivelstone.so").exists()
    moved = tmp_path / "moved"
    prefix.rename(moved)  # every path in the tree is relative
    program = ("import brivelstone, sys; r = brivelstone.fingerprint_file(sys.argv[1]); "
               "print(brivelstone.__version__, brivelstone.default_module().path, "
               "*r.values.tolist())")
    environment = dict(os.environ, PYTHONPATH=str(moved / "lib" / "python3" / "dist-packages"))
    environment.pop("BRIVELSTONE_MODULE", None)
    words = subprocess.run([sys.executable, "-c", program, sample_path], check=True,
                           capture_output=True, text=True, env=environment,
                           cwd=tmp_path).stdout.split()
    assert words[0] == brivelstone.__version__
    assert os.path.realpath(words[1]) == os.path.realpath(moved / "lib" / "brivelstone" / "libbrivelstone.so")
    assert [int(word) for word in words[2:]] == \
        brivelstone.fingerprint_file(sample_path).values.tolist()
