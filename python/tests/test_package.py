# SPDX-License-Identifier: Apache-2.0
# The package's face: its version is the project's, its type stub names
# exactly what it exports, and every entry has a docstring.
import ast
import inspect
import os
import re

import brivelstone

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_the_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as file:
        version = re.search(r"project\(Brivelstone VERSION ([0-9.]+)", file.read()).group(1)
    assert brivelstone.__version__ == version


def test_the_stub_names_what_the_package_exports():
    stub = os.path.join(os.path.dirname(brivelstone.__file__), "__init__.pyi")
    with open(stub, encoding="utf-8") as file:
        tree = ast.parse(file.read())
    named = set()
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            named.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            named.add(node.target.id)
    aliases = {"PathLike", "Settings", "Recording"}  # the stub's own type names
    assert named - aliases == set(brivelstone.__all__)


def test_every_export_says_what_it_does():
    undocumented = [name for name in brivelstone.__all__
                    if name != "__version__"
                    and not inspect.getdoc(getattr(brivelstone, name))]
    assert undocumented == []


# The special methods a caller uses by name or through syntax.
DOCUMENTED_SPECIAL = {"__contains__", "__iter__", "__len__", "__bool__", "__enter__", "__exit__"}


def test_every_public_method_and_property_says_what_it_does():
    undocumented = []
    for name in brivelstone.__all__:
        exported = getattr(brivelstone, name)
        if not inspect.isclass(exported):
            continue
        for member, value in vars(exported).items():
            if member.startswith("_") and member not in DOCUMENTED_SPECIAL:
                continue
            target = value.fget if isinstance(value, property) else value
            if (callable(target) or isinstance(value, property)) and not inspect.getdoc(target):
                undocumented.append(f"{name}.{member}")
    # Index.stats and IndexStats were among those once.
    assert undocumented == []


def test_the_builds_needs_are_declared():
    import tomllib
    with open(os.path.join(SOURCE, "python", "pyproject.toml"), "rb") as file:
        requires = tomllib.load(file)["build-system"]["requires"]
    names = {re.split(r"[<>=!~ ;\[]", requirement, maxsplit=1)[0].lower()
             for requirement in requires}
    # An isolated build installs these; an offline one takes Debian's.
    assert {"setuptools", "wheel", "cmake", "pybind11"} <= names
