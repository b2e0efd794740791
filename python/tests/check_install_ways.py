# SPDX-License-Identifier: Apache-2.0
"""The three ways pip installs the package, offline, in a scratch copy of the tree.

Each way gets its own virtual environment over Debian's packages and no
package index: a wheel built from ./python, an editable install of
./python, and the sdist (made with `python3 -m build --sdist`) built again
on its own. Each must import, give the program's values for the sample and
name the project's version; the editable one must take the Python files
from the tree as they are edited. A copy of python/ alone is refused with
one clear line, and no way leaves anything in the tree outside build/.

Usage: check_install_ways.py SOURCE_DIR WORK_DIR PYTHON CLI SAMPLE
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import traceback

# Bounds each step: a build of the C++ tree takes a few minutes on two cores.
STEP_SECONDS = 600
# Left out of the scratch copy: build folders and what git keeps.
COPY_SKIPPED = {"build", ".git", "dist", "__pycache__"}


def run(command, cwd, **options):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          timeout=STEP_SECONDS, **options)
    if done.returncode != 0 and options.get("check", True):
        raise AssertionError(f"{' '.join(map(str, command))} exited {done.returncode}:\n"
                             f"{done.stdout[-3000:]}{done.stderr[-3000:]}")
    return done


def files_outside_build(tree):
    found = set()
    for folder, folders, names in os.walk(tree):
        if folder == tree:
            folders[:] = [name for name in folders if name != "build"]
        found.update(os.path.relpath(os.path.join(folder, name), tree) for name in names)
        found.update(os.path.relpath(os.path.join(folder, name), tree) + "/"
                     for name in folders)
    return found


class Check:
    def __init__(self, source, work, python, cli, sample):
        self.source, self.work, self.python = source, work, python
        self.sample = os.path.abspath(sample)
        self.expected = run([os.path.abspath(cli), "fingerprint", self.sample],
                            work).stdout.rstrip("\n").split("\t")[-1]
        with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as file:
            self.version = re.search(r"project\(Brivelstone VERSION ([0-9.]+)",
                                     file.read()).group(1)
        self.tree = os.path.join(work, "tree")
        shutil.copytree(source, self.tree, symlinks=True,
                        ignore=lambda folder, names: [name for name in names
                                                      if name in COPY_SKIPPED])

    def environment(self, name):
        env = os.path.join(self.work, "env-" + name)
        run([self.python, "-m", "venv", "--system-site-packages", env], self.work)
        return os.path.join(env, "bin")

    def assert_works(self, bin_dir, cwd, source_file=None):
        """The package imports, gives the program's values and says the project's version."""
        program = ("import sys, importlib.metadata, brivelstone\n"
                   "print(brivelstone.__file__)\n"
                   "print(brivelstone.__version__, importlib.metadata.version('brivelstone'))\n"
                   "print(*brivelstone.fingerprint_file(sys.argv[1]).values.tolist())\n")
        where, versions, values = run([os.path.join(bin_dir, "python"), "-c", program,
                                       self.sample], cwd).stdout.splitlines()
        assert versions.split() == [self.version, self.version], versions
        assert values == self.expected, (values, self.expected)
        if source_file is not None:
            assert os.path.realpath(where) == os.path.realpath(source_file), where
        return where

    def wheel(self):
        wheels = os.path.join(self.work, "wheels")
        bin_dir = self.environment("wheel")
        run([os.path.join(bin_dir, "pip"), "wheel", "--no-index", "--no-build-isolation",
             "--no-deps", "-w", wheels, "./python"], self.tree)
        (wheel,) = glob.glob(os.path.join(wheels, "*.whl"))
        assert os.path.basename(wheel).startswith(f"brivelstone-{self.version}-"), wheel
        run([os.path.join(bin_dir, "pip"), "install", "--no-index", wheel], self.work)
        where = self.assert_works(bin_dir, self.work)
        assert where.startswith(os.path.dirname(bin_dir)), where
        # What it needs at run time, as pip reads it from the wheel.
        needs = run([os.path.join(bin_dir, "python"), "-c",
                     "import importlib.metadata as m; print(*m.requires('brivelstone'), sep='|')"],
                    self.work).stdout.strip().split("|")
        assert "numpy" in needs and any(need.startswith("matplotlib") and "plot" in need
                                        for need in needs), needs
        # The cluster command it installs, on a local cluster of one worker.
        indexed = run([os.path.join(bin_dir, "brivelstone-cluster"), "--workers", "1",
                       os.path.join(self.work, "index.db"), self.sample], self.work).stdout
        assert indexed.split("\t")[1:2] == ["added"], indexed

    def editable(self):
        bin_dir = self.environment("editable")
        run([os.path.join(bin_dir, "pip"), "install", "--no-index", "--no-build-isolation",
             "-e", "./python"], self.tree)
        package = os.path.join(self.tree, "python", "brivelstone")
        init = os.path.join(package, "__init__.py")
        self.assert_works(bin_dir, self.work, init)
        # From python/ itself too, where the source folder would shadow it.
        self.assert_works(bin_dir, os.path.join(self.tree, "python"), init)
        # An edit shows without installing again.
        with open(init, encoding="utf-8") as file:
            original = file.read()
        try:
            with open(init, "a", encoding="utf-8") as file:
                file.write("\nEDITED_IN_PLACE = True\n")
            shown = run([os.path.join(bin_dir, "python"), "-c",
                         "import brivelstone; print(brivelstone.EDITED_IN_PLACE)"], self.work)
            assert shown.stdout.strip() == "True", shown.stdout
        finally:
            with open(init, "w", encoding="utf-8") as file:
                file.write(original)

    def sdist(self):
        sdists = os.path.join(self.work, "sdist")
        run([self.python, "-m", "build", "--sdist", "--no-isolation", "--skip-dependency-check",
             "--outdir", sdists, "./python"], self.tree)
        (archive,) = glob.glob(os.path.join(sdists, "*.tar.gz"))
        assert os.path.basename(archive) == f"brivelstone-{self.version}.tar.gz", archive
        bin_dir = self.environment("sdist")
        # Built where pip unpacks it, away from the tree.
        run([os.path.join(bin_dir, "pip"), "install", "--no-index", "--no-build-isolation",
             archive], self.work)
        self.assert_works(bin_dir, self.work)

    def python_folder_alone(self):
        alone = os.path.join(self.work, "alone")
        shutil.copytree(os.path.join(self.tree, "python"), os.path.join(alone, "python"))
        bin_dir = self.environment("alone")
        done = run([os.path.join(bin_dir, "pip"), "install", "--no-index",
                    "--no-build-isolation", "./python"], alone, check=False)
        assert done.returncode != 0
        output = done.stdout + done.stderr
        assert "builds from the project's whole source tree" in output, output[-3000:]

    def tree_untouched(self, before):
        after = files_outside_build(self.tree)
        assert after == before, (sorted(after - before), sorted(before - after))


def main():
    source, work, python, cli, sample = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check = Check(source, work, python, cli, sample)
    before = files_outside_build(check.tree)
    ways = [("a wheel", check.wheel), ("an editable install", check.editable),
             ("an sdist", check.sdist), ("python/ alone refused", check.python_folder_alone),
             ("nothing left in the tree outside build/", lambda: check.tree_untouched(before))]
    failed = 0
    for name, way in ways:
        try:
            way()
            print(f"ok: {name}")
        except Exception:  # each way reports on its own
            failed += 1
            print(f"FAILED: {name}\n{traceback.format_exc()}")
    print(f"{len(ways) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
