# SPDX-License-Identifier: Apache-2.0
# brivelstone.plot draws what the results hold, and says what it needs when
# matplotlib is missing.
import os
import subprocess
import sys

import numpy as np
import pytest

import brivelstone
from conftest import music, write_wav

RATE = 22050


@pytest.fixture(scope="module")
def pyplot():
    import matplotlib  # scripts/install-deps test installs it
    matplotlib.use("Agg")
    from matplotlib import pyplot
    yield pyplot
    pyplot.close("all")


@pytest.fixture(scope="module")
def song(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("plot") / "song.wav")
    pcm = music(40, RATE, 1, seed=21)
    write_wav(path, pcm, RATE)
    return path, pcm


def test_bands_draws_the_raw_blocks_energies_over_time(pyplot, song):
    import brivelstone.plot
    result = brivelstone.fingerprint_file(song[0], raw=True, settings={"FRAME_COUNT": 0})
    ax = brivelstone.plot.bands(result)
    (image,) = ax.images
    drawn = np.asarray(image.get_array())
    assert drawn.shape == (result.bands.shape[1], result.bands.shape[0])
    assert np.allclose(drawn, 10 * np.log10(result.bands.T.astype(np.float64)))
    left, right, _, _ = image.get_extent()
    assert left == pytest.approx(result.frame_times[0])
    assert right > result.frame_times[-1]
    assert ax.get_yticklabels()[0].get_text() == "0-99.8"
    with pytest.raises(ValueError, match="raw=True"):
        brivelstone.plot.bands(brivelstone.fingerprint_file(song[0]))


def test_comparison_draws_the_distance_over_offsets_with_its_dip(pyplot, song):
    import brivelstone.plot
    path, pcm = song
    clip = (pcm[int(12.5 * RATE):int(27.5 * RATE)], RATE)
    figure, given = pyplot.subplots()
    ax = brivelstone.plot.comparison(path, clip, ax=given)
    assert ax is given
    expected = brivelstone.compare(path, clip)
    offsets, distances = (np.asarray(data) for data in ax.lines[0].get_data())
    assert np.all(np.diff(offsets) > 0) and len(offsets) > 20
    best = int(np.argmin(distances))
    assert distances[best] == expected.distance
    assert offsets[best] == pytest.approx(expected.offset_seconds)
    # The dip stands far below the rest, as the verdict's ratio says.
    assert expected.same and np.median(distances) > 5 * distances[best]
    assert "same" in ax.get_legend().get_texts()[1].get_text()


def test_without_matplotlib_the_import_says_what_to_install(tmp_path):
    program = ("import sys\n"
               "sys.modules['matplotlib'] = None  # as if not installed\n"
               "try:\n"
               "    import brivelstone.plot\n"
               "except ImportError as error:\n"
               "    print(error.name, error)\n"
               "import brivelstone\n"
               "print(brivelstone.__version__)\n")
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                          check=True, cwd=tmp_path, env=dict(os.environ))
    first, version = done.stdout.splitlines()
    assert first.startswith("matplotlib ") and "pip install matplotlib" in first
    assert version == brivelstone.__version__
