# SPDX-License-Identifier: Apache-2.0
"""Audio fingerprints with the Brivelstone module.

::

    import brivelstone
    result = brivelstone.fingerprint_file("song.flac")
    print(result.values, result.offset_ms, result.duration_ms)
    same = brivelstone.fingerprint(samples, 44100)   # numpy int16 or float, (frames, channels)

The package loads the module installed beside it through its tables, as
every host does (``load_module(PATH)`` and ``module=`` take another one).
Results are those of the ``brivelstone`` program for the same audio. The GIL
is released while audio is decoded, fingerprinted and matched, so a thread
pool fingerprints in parallel.
"""

try:
    from ._build_info import VERSION as __version__
except ImportError as missing:
    # The source folder holds only the Python half of the package.
    raise ImportError(
        "this brivelstone is the source tree's, without its extension: build it "
        "(cmake --build --preset plain) and put build/plain/python on PYTHONPATH, or install it "
        "(pip install --no-build-isolation ./python)", name=__name__) from missing
from ._errors import (AudioError, AudioFileNotFoundError, AudioIsADirectoryError,
                      AudioPermissionError, BrivelstoneError, IndexFileNotFoundError,
                      IndexIsADirectoryError, IndexPermissionError, MatchError, ModuleLoadError,
                      NoSignalError, RefusedError, ServiceError, SettingsError, TooShortError)
from ._client import Client
from ._fingerprint import (Generator, Module, default_module, fingerprint, fingerprint_file,
                           known_settings, load_module)
from ._match import (MATCHING_SETTINGS, AddOutcome, Comparison, Index, IndexStats, Match, Track,
                     compare)
from ._results import Fingerprint

__all__ = [
    "__version__",
    "AddOutcome",
    "AudioError",
    "AudioFileNotFoundError",
    "AudioIsADirectoryError",
    "AudioPermissionError",
    "Client",
    "Comparison",
    "BrivelstoneError",
    "Fingerprint",
    "Generator",
    "Index",
    "IndexFileNotFoundError",
    "IndexIsADirectoryError",
    "IndexPermissionError",
    "IndexStats",
    "MATCHING_SETTINGS",
    "Match",
    "MatchError",
    "Module",
    "ModuleLoadError",
    "NoSignalError",
    "RefusedError",
    "ServiceError",
    "SettingsError",
    "TooShortError",
    "Track",
    "compare",
    "default_module",
    "fingerprint",
    "fingerprint_file",
    "known_settings",
    "load_module",
]
