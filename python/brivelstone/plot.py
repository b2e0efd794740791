# SPDX-License-Identifier: Apache-2.0
"""Pictures of fingerprints and comparisons, drawn with matplotlib.

::

    import brivelstone, brivelstone.plot
    song = brivelstone.fingerprint_file("song.flac", raw=True, settings={"FRAME_COUNT": 0})
    brivelstone.plot.bands(song)                       # band energies over time
    brivelstone.plot.comparison("song.flac", "clip.wav")   # distance over offsets

matplotlib is optional for the rest of the package: this module alone
needs it (``pip install matplotlib``; Debian: python3-matplotlib). Each
function draws into ``ax`` (a new figure's axes by default) and returns
the axes.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

try:
    import matplotlib  # noqa: F401  (checked here, used through pyplot and the axes)
except ImportError as missing:
    raise ImportError("brivelstone.plot draws with matplotlib, which is not installed: "
                      "pip install matplotlib (Debian: apt install python3-matplotlib)",
                      name="matplotlib") from missing

from . import _brivelstone
from ._fingerprint import Module
from ._match import Comparison, Recording, _cut_seconds, _features
from ._results import Fingerprint

__all__ = ["bands", "comparison"]

# Below this a band's energy is drawn as this (a silent frame has none).
_ENERGY_FLOOR = 1e-12


def _axes(ax: Any) -> Any:
    if ax is not None:
        return ax
    from matplotlib import pyplot
    return pyplot.subplots(constrained_layout=True)[1]


def bands(fingerprint: Fingerprint, *, ax: Any = None) -> Any:
    """Draws a Raw fingerprint's band energies over time, in decibels: time
    (the frames' start, in seconds) across, the bands from low to high
    upwards, labelled with their edges in Hz."""
    if not isinstance(fingerprint, Fingerprint):
        raise TypeError("bands() draws a Fingerprint, not " + type(fingerprint).__name__)
    energy = fingerprint.bands  # ValueError for a Traditional result
    times = fingerprint.frame_times
    hop = (float(fingerprint.settings["FRAME_SAMPLE_OFFSET"])
           / float(fingerprint.settings["SAMPLE_RATE"]))
    decibels = 10 * np.log10(np.maximum(energy.T.astype(np.float64), _ENERGY_FLOOR))
    ax = _axes(ax)
    end = float(times[-1]) + hop if len(times) else hop
    image = ax.imshow(decibels, origin="lower", aspect="auto", interpolation="nearest",
                      extent=(float(times[0]) if len(times) else 0.0, end, -0.5,
                              energy.shape[1] - 0.5))
    edges = [float(word) for word in fingerprint.settings.get("FREQ_BAND_LIST", "").split()]
    if len(edges) == 2 * energy.shape[1]:
        ax.set_yticks(range(energy.shape[1]))
        ax.set_yticklabels([f"{low:g}-{high:g}" for low, high in zip(edges[::2], edges[1::2])])
        ax.set_ylabel("band (Hz)")
    else:
        ax.set_ylabel("band")
    ax.set_xlabel("time (s)")
    ax.figure.colorbar(image, ax=ax, label="energy (dB)")
    return ax


def comparison(a: Recording, b: Recording, *, start: float = 0,
               duration: Optional[float] = None, module: Optional[Module] = None,
               ax: Any = None) -> Any:
    """Compares ``b`` with ``a`` as compare() does and draws the distance at
    every offset of ``b`` in ``a`` (seconds), at the phase that matched
    best: the same music shows one deep dip, marked with its verdict."""
    cut = _cut_seconds(start, duration)
    reference = _features(a, False, module)
    query = _features(b, True, module, *cut)
    result = Comparison(**_brivelstone.compare(reference, query))
    _, offsets, distances = _brivelstone.distance_profile(reference, query)
    ax = _axes(ax)
    ax.plot(offsets, distances, linewidth=1, label="distance")
    verdict = "same" if result.same else "different"
    ax.axvline(result.offset_seconds, color="tab:red", linestyle="--",
               label=f"best: {result.offset_seconds:.2f} s ({verdict}, "
                     f"confidence {result.confidence:.2f})")
    ax.set_xlabel("offset of the second recording in the first (s)")
    ax.set_ylabel("distance")
    ax.legend(loc="lower right")
    return ax
