# SPDX-License-Identifier: Apache-2.0
# pip install --no-build-isolation ./python: CMake builds the module and the
# extension from this repository (Debian's pybind11 and setuptools, no
# downloads), and the module goes into the package beside the extension,
# where the package loads it by default.
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version() -> str:
    """The project's one version number, from its top CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        found = re.search(r"project\(\s*Brivelstone\s+VERSION\s+([0-9.]+)", file.read())
    if not found:
        raise RuntimeError("no project(Brivelstone VERSION ...) in " + ROOT)
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DBRIVELSTONE_BUILD_PYTHON=ON",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "brivelstone_python"])
        built = os.path.join(build_dir, "python", "brivelstone")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        # The extension, the module beside it, and the decoder plugin where
        # this machine has FFmpeg's libraries.
        names = ["libbrivelstone.so", "_build_info.py"] + [
            os.path.basename(path)
            for pattern in ("_brivelstone*", "libbrivelstone_ffmpeg.so")
            for path in glob.glob(os.path.join(built, pattern))]
        for name in names:
            shutil.copy2(os.path.join(built, name), os.path.join(target, name))


setup(
    name="brivelstone",
    version=project_version(),
    description="Audio fingerprints with the Brivelstone module",
    license="Apache-2.0",
    python_requires=">=3.9",
    install_requires=["numpy"],
    packages=["brivelstone"],
    package_data={"brivelstone": ["__init__.pyi", "py.typed"]},
    entry_points={"console_scripts": ["brivelstone-cluster=brivelstone.cluster:main"]},
    ext_modules=[CMakeExtension("brivelstone._brivelstone")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
