# SPDX-License-Identifier: Apache-2.0
# pip install --no-build-isolation ./python: CMake builds the module and the
# extension from this repository (Debian's pybind11 and setuptools, no
# downloads), and the module goes into the package beside the extension,
# where the package loads it by default.
#
# Everything the build writes stays in the tree's build/pip/ folder (ignored
# by git, beside the presets' build folders), never in python/. An sdist
# carries the C++ tree the build needs, laid out as the repository is, with
# this file and pyproject.toml at its top. An editable install (pip install
# -e) imports the Python files from python/brivelstone and the built half
# (extension, module, version) from build/pip/editable/brivelstone.
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.editable_wheel import editable_wheel
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))

# What an sdist carries of the tree: what the top CMakeLists.txt adds when
# it builds the Python package without tests (a folder missing here fails
# the sdist build in tests/check_install_ways.py).
SDIST_TREE = ["CMakeLists.txt", "LICENSE", "README.md", "cmake", "include", "src", "client",
              "match", "kit", "serve", "cli", "packaging", "python"]
# Never carried: build outputs and the package's tests (they run through ctest).
SDIST_SKIPPED = {"__pycache__", "build", "tests", ".git"}
SDIST_SKIPPED_SUFFIXES = (".pyc", ".egg-info", ".swp")


def _project_version(root: str):
    """The project's one version number, from its top CMakeLists.txt, or None."""
    try:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as file:
            found = re.search(r"project\(\s*Brivelstone\s+VERSION\s+([0-9.]+)", file.read())
    except OSError:
        return None
    return found.group(1) if found else None


def _layout():
    """(tree root, folder of the package's sources): python/ of a checkout,
    or an sdist, which is the tree itself with this file on top."""
    for root, package in ((os.path.dirname(HERE), HERE), (HERE, os.path.join(HERE, "python"))):
        if _project_version(root) and os.path.isfile(os.path.join(package, "CMakeLists.txt")) \
                and os.path.isfile(os.path.join(package, "brivelstone", "__init__.py")):
            return root, package
    sys.exit("brivelstone builds from the project's whole source tree (the C++ module, client "
             "and matching library beside python/), which " + HERE + " is not part of: build "
             "from a checkout or from the sdist that `python3 -m build --sdist python` makes")


ROOT, PACKAGE = _layout()
VERSION = _project_version(ROOT)
BUILD_BASE = os.path.join(ROOT, "build", "pip")
EDITABLE_DIR = os.path.join(BUILD_BASE, "editable", "brivelstone")
os.makedirs(BUILD_BASE, exist_ok=True)  # egg_info wants its folder there
# The built half of the package, as the CMake build lays it out beside the Python files.
BUILT_PATTERNS = ("_brivelstone*", "libbrivelstone.so", "libbrivelstone_ffmpeg.so",
                  "_build_info.py")


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


def _cmake_build() -> str:
    """Builds the module and the extension; the folder of the built package."""
    # One CMake build per interpreter, kept between installs so a second one
    # (the editable install after a wheel, say) only builds what changed.
    build_dir = os.path.join(BUILD_BASE, "cmake-" + sys.implementation.cache_tag)
    configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_TESTING=OFF", "-DBRIVELSTONE_BUILD_PYTHON=ON",
                 "-DPython3_EXECUTABLE=" + sys.executable]
    try:
        # pybind11 as a Python distribution (what an isolated build installs).
        import pybind11  # type: ignore[import]
        configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
    except ImportError:
        pass  # Debian's pybind11-dev, found by CMake itself
    if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    if shutil.which("cmake") is None:
        sys.exit("building brivelstone needs CMake 3.25 or later on PATH (Debian: cmake)")
    subprocess.check_call(configure)
    subprocess.check_call(["cmake", "--build", build_dir, "--target", "brivelstone_python"])
    return os.path.join(build_dir, "python", "brivelstone")


def _copy_built(built: str, target: str) -> None:
    os.makedirs(target, exist_ok=True)
    # The extension, the module beside it, the version, and the decoder
    # plugin where this machine has FFmpeg's libraries.
    for pattern in BUILT_PATTERNS:
        for path in glob.glob(os.path.join(built, pattern)):
            shutil.copy2(path, os.path.join(target, os.path.basename(path)))


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        built = _cmake_build()
        if self.editable_mode:
            # The built half lives outside the source tree; the editable
            # install's finder joins it to python/brivelstone.
            shutil.rmtree(EDITABLE_DIR, ignore_errors=True)
            _copy_built(built, EDITABLE_DIR)
        else:
            _copy_built(built, os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name))))

    def copy_extensions_to_source(self) -> None:
        # An editable install never writes into python/brivelstone (see above);
        # `build_ext --inplace` asked for exactly that.
        if not self.editable_mode:
            build_py = self.get_finalized_command("build_py")
            for ext in self.extensions:
                _copy_built(os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name))),
                            build_py.get_package_dir("brivelstone"))


# The editable install's finder: `import brivelstone` takes the package's
# Python files from the source tree and its built half from the build folder.
EDITABLE_FINDER = '''\
# Written by brivelstone's setup.py for an editable install.
import importlib.util
import sys

SOURCE = {source!r}
BUILT = {built!r}


class _Finder:
    @classmethod
    def find_spec(cls, fullname, path=None, target=None):
        if fullname != "brivelstone":
            return None
        return importlib.util.spec_from_file_location(
            fullname, SOURCE + "/__init__.py", submodule_search_locations=[SOURCE, BUILT])


def install():
    # First, so a brivelstone folder in the working directory (python/ of
    # the checkout) does not shadow the editable install.
    if _Finder not in sys.meta_path:
        sys.meta_path.insert(0, _Finder)
'''


class _SplitPackage:
    """The editable wheel's content: the finder above and the .pth file that installs it."""

    def __init__(self, name: str) -> None:
        self.name = name

    def __call__(self, wheel, files, mapping) -> None:
        module = "__editable___brivelstone_finder"
        finder = EDITABLE_FINDER.format(source=os.path.join(PACKAGE, "brivelstone"),
                                        built=EDITABLE_DIR)
        wheel.writestr(module + ".py", finder.encode("utf-8"))
        wheel.writestr(f"__editable__.{self.name}.pth",
                       f"import {module}; {module}.install()\n".encode("utf-8"))

    def __enter__(self) -> "_SplitPackage":
        return self

    def __exit__(self, *exception) -> None:
        pass


class EditableWheel(editable_wheel):
    def _select_strategy(self, name, tag, build_lib):
        return _SplitPackage(name)


class Sdist(sdist):
    """The tree the build needs, with this file and pyproject.toml on top."""

    def make_distribution(self) -> None:
        base = self.distribution.get_fullname()
        self.mkpath(self.dist_dir)
        with tempfile.TemporaryDirectory(prefix="brivelstone-sdist-") as staging:
            tree = os.path.join(staging, base)
            os.makedirs(tree)
            for name in SDIST_TREE:
                source = os.path.join(ROOT, name)
                if os.path.isdir(source):
                    shutil.copytree(source, os.path.join(tree, name), ignore=self._skipped)
                elif os.path.isfile(source):
                    shutil.copy2(source, os.path.join(tree, name))
            for name in ("setup.py", "pyproject.toml"):
                shutil.copy2(os.path.join(PACKAGE, name), os.path.join(tree, name))
            self.distribution.metadata.write_pkg_info(tree)
            self.archive_files = []
            for archive_format in self.formats:
                archive = self.make_archive(os.path.join(self.dist_dir, base), archive_format,
                                            root_dir=staging, base_dir=base)
                self.archive_files.append(archive)
                self.distribution.dist_files.append(("sdist", "", archive))

    @staticmethod
    def _skipped(folder, names):
        return [name for name in names
                if name in SDIST_SKIPPED or name.endswith(SDIST_SKIPPED_SUFFIXES)]


setup(
    name="brivelstone",
    version=VERSION,
    description="Audio fingerprints with the Brivelstone module",
    license="Apache-2.0",
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"plot": ["matplotlib"]},
    packages=["brivelstone"],
    package_dir={"brivelstone": os.path.relpath(os.path.join(PACKAGE, "brivelstone"), HERE)},
    package_data={"brivelstone": ["__init__.pyi", "plot.pyi", "py.typed"]},
    entry_points={"console_scripts": ["brivelstone-cluster=brivelstone.cluster:main"]},
    ext_modules=[CMakeExtension("brivelstone._brivelstone")],
    cmdclass={"build_ext": CMakeBuild, "editable_wheel": EditableWheel, "sdist": Sdist},
    # Build outputs beside the presets' build folders, none in python/.
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
