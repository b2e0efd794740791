# SPDX-License-Identifier: Apache-2.0
# Memory while adding long files: they are decoded and fingerprinted as a
# stream, so a process holds a block of audio per thread, never a decoded
# file. Measured in a child process (its own high-water mark), with bounds
# well below what holding the files would take.
import os
import subprocess
import sys
import wave

import numpy as np
import pytest

RATE = 44100
MB = 1 << 20

CHILD = r"""
import gc, glob, sys
import brivelstone

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
    raise LookupError(key)

index = brivelstone.Index(sys.argv[1])
base = status("VmHWM")
outcomes = index.add_all(sys.argv[3:], jobs=int(sys.argv[2]))
assert all(not isinstance(outcome, Exception) for outcome in outcomes), outcomes
del outcomes
gc.collect()
print(status("VmHWM") - base, status("VmRSS") - base)
index.close()
"""


def write_long_wav(path, seconds):
    """Mono 16-bit music-like noise, written a minute at a time."""
    generator = np.random.default_rng(11)
    with wave.open(str(path), "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        for minute in range(int(seconds // 60)):
            t = np.arange(RATE * 60) / RATE
            tone = np.sin(2 * np.pi * (220 + 31 * minute) * t * (1 + 0.1 * np.sin(t))) * 9000
            file.writeframes((tone + generator.normal(0, 1500, t.size)).astype("<i2").tobytes())


def growth(tmp_path, jobs, paths):
    done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "index.db"), str(jobs),
                           *map(str, paths)], capture_output=True, text=True,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    peak, after = (int(word) for word in done.stdout.split())
    return peak, after


def test_a_long_file_is_added_without_holding_it(tmp_path):
    path = tmp_path / "long.wav"
    write_long_wav(path, 20 * 60)  # 106 MB of samples
    peak, _ = growth(tmp_path, 1, [path])
    assert peak < 50 * MB, peak / MB


def test_add_all_holds_a_block_per_thread_and_gives_it_back(tmp_path):
    first = tmp_path / "track0.wav"
    write_long_wav(first, 3 * 60)  # 16 MB of samples each
    # The same bytes under other names: each is decoded again.
    paths = [first] + [tmp_path / f"track{i}.wav" for i in range(1, 24)]
    for path in paths[1:]:
        os.link(first, path)
    peak, after = growth(tmp_path, 8, paths)
    # Eight threads holding their files would take 127 MB.
    assert peak < 80 * MB, peak / MB
    assert after < 80 * MB, after / MB
