# SPDX-License-Identifier: Apache-2.0
# The name a file is stored under: its path resolved through links, as the
# program stores it, and tracks stored under the plain absolute path by
# earlier versions still found by it.
import os

import brivelstone
from conftest import music, write_wav

RATE = 22050


def test_names_are_resolved_and_earlier_plain_names_still_found(tmp_path, monkeypatch):
    (tmp_path / "real" / "sub").mkdir(parents=True)
    os.symlink(tmp_path / "real" / "sub", tmp_path / "link")
    behind_link = tmp_path / "real" / "x.wav"
    beside_link = tmp_path / "x.wav"
    write_wav(str(behind_link), music(20, RATE, 1, seed=1), RATE)
    write_wav(str(beside_link), music(20, RATE, 1, seed=2), RATE)
    monkeypatch.chdir(tmp_path)
    with brivelstone.Index(":memory:") as index:
        # "link/../x.wav" opens real/x.wav, and is stored as that file.
        first = index.add("link/../x.wav")
        assert index.get(os.path.realpath(behind_link)).id == first.id
        assert index.get(str(beside_link)) is None
        assert index.add(str(behind_link)) == brivelstone.AddOutcome("unchanged", first.id)

        # An earlier version's track of real/sub/y.wav, named link/y.wav.
        in_link = tmp_path / "link" / "y.wav"
        write_wav(str(tmp_path / "real" / "sub" / "y.wav"), music(20, RATE, 1, seed=3), RATE)
        plain = os.path.abspath(in_link)
        older = index.add((music(20, RATE, 1, seed=4), RATE), name=plain)
        assert index.add(str(in_link)) == brivelstone.AddOutcome("replaced", older.id)
        assert index.add(str(in_link)) == brivelstone.AddOutcome("unchanged", older.id)
        assert index.get(plain).id == older.id and len(index) == 2
