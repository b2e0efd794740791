# SPDX-License-Identifier: Apache-2.0
# The type stubs under mypy --strict: the package's typed use passes
# (typed/usage.py), and each planted mistake is caught where it stands.
import os
import re
import subprocess
import sys

import brivelstone

HERE = os.path.dirname(os.path.abspath(__file__))

# (what is wrong, the line, what mypy must say about it)
MISTAKES = [
    ("samples given as a path", "brivelstone.fingerprint('song.wav', 44100)",
     'Argument 1 to "fingerprint" has incompatible type'),
    ("a rate given as text", "brivelstone.fingerprint(np.zeros(9, np.int16), '44100')",
     'Argument 2 to "fingerprint" has incompatible type'),
    ("values taken for a list", "listed: List[int] = brivelstone.fingerprint_file('a').values",
     "Incompatible types in assignment"),
    ("a keyword the function lacks", "brivelstone.fingerprint_file('a', rate=44100)",
     'Unexpected keyword argument "rate"'),
    ("top_k given as text", "brivelstone.Index('a').identify('b', top_k='3')",
     'Argument "top_k" to "identify" of "Index" has incompatible type'),
    ("add_all's progress of the wrong shape",
     "brivelstone.Index('a').add_all(['b'], progress=lambda done: None)",
     'Argument "progress" to "add_all" of "Index" has incompatible type'),
    ("identify's progress told the wrong types",
     "brivelstone.Index('a').identify('b', progress=told_text)",
     'Argument "progress" to "identify" of "Index" has incompatible type'),
    ("a comparison asked for its track", "brivelstone.compare('a', 'b').track",
     '"Comparison" has no attribute "track"'),
    ("a match's track taken for its path", "brivelstone.Index('a').identify('b')[0].track.upper()",
     '"Track" has no attribute "upper"'),
    ("a result changed", "brivelstone.fingerprint_file('a').offset_ms = 3",
     'Property "offset_ms" defined in "Fingerprint" is read-only'),
    ("a plot of a path", "brivelstone.plot.bands('a.wav')",
     'Argument 1 to "bands" has incompatible type'),
    ("an index opened on a number", "brivelstone.Index(5)",
     'Argument 1 to "Index" has incompatible type'),
    ("a service's token given as bytes", "brivelstone.Client('http://h', token=b'x')",
     'Argument "token" to "Client" has incompatible type'),
    ("a service's match taken for its track", "brivelstone.Client('u').identify('b')[0].path",
     '"Match" has no attribute "path"'),
]

PREAMBLE = """\
# Written by test_types.py: one planted mistake a function.
from typing import List

import numpy as np

import brivelstone
import brivelstone.plot


def told_text(seconds: str, total: str) -> None: ...
"""


def test_mypy_strict_passes_the_typed_use_and_catches_each_planted_mistake(tmp_path):
    lines = PREAMBLE.splitlines()
    expected = {}
    for number, (_, line, _) in enumerate(MISTAKES):
        lines += ["", "", f"def mistake_{number}() -> None:", "    " + line]
        expected[len(lines)] = number
    mistakes = tmp_path / "mistakes.py"
    mistakes.write_text("\n".join(lines) + "\n")
    packages = os.path.dirname(os.path.dirname(os.path.abspath(brivelstone.__file__)))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
         "--cache-dir", str(tmp_path / "cache"), os.path.join(HERE, "typed", "usage.py"),
         str(mistakes)],
        capture_output=True, text=True, cwd=tmp_path, env=dict(os.environ, MYPYPATH=packages))
    said = {}
    for found in re.finditer(r"^(.*?):(\d+): error: (.*)$", done.stdout, re.M):
        where = os.path.basename(found.group(1)), int(found.group(2))
        said.setdefault(where, []).append(found.group(3))
    # Nothing but the mistakes, each where it stands and as what it is.
    assert {where for where in said if where[0] != "mistakes.py"} == set(), done.stdout
    assert set(line for _, line in said) == set(expected), done.stdout
    for line, number in expected.items():
        what, _, words = MISTAKES[number]
        assert any(words in message for message in said[("mistakes.py", line)]), (what, said)
