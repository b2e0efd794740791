# SPDX-License-Identifier: Apache-2.0
# Fixtures of the package's tests: the sample recording, the program that
# the results are checked against, and audio made here.
import os
import subprocess
import wave

import numpy as np
import pytest


def _env_path(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest (python.pytest)")
    return value


@pytest.fixture(scope="session")
def sample_path() -> str:
    return _env_path("BRIVELSTONE_TEST_SAMPLE")


@pytest.fixture(scope="session")
def cli_path() -> str:
    return _env_path("BRIVELSTONE_TEST_CLI")


def read_wav(path: str) -> tuple:
    """16-bit PCM of a WAV file as (frames, channels) int16, and its rate."""
    with wave.open(path) as file:
        assert file.getsampwidth() == 2
        data = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
        return data.reshape(-1, file.getnchannels()).astype(np.int16), file.getframerate()


def write_wav(path: str, samples: np.ndarray, rate: int) -> None:
    if samples.ndim == 1:
        samples = samples.reshape(-1, 1)
    with wave.open(path, "wb") as file:
        file.setnchannels(samples.shape[1])
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(samples.astype("<i2").tobytes())


def cli_values(cli: str, path: str, *options: str) -> list:
    """The values the program prints for `path` (text output: path, tab, values)."""
    output = subprocess.run([cli, "fingerprint", *options, path], check=True,
                            capture_output=True, text=True).stdout
    return [int(word) for word in output.rstrip("\n").split("\t")[-1].split()]


def music(seconds: float, rate: int, channels: int, seed: int) -> np.ndarray:
    """Chords that change every fraction of a second, over some noise, as int16
    (frames, channels): never repeating, so every excerpt has one place."""
    generator = np.random.default_rng(seed)
    total = int(seconds * rate)
    signal = np.zeros(total)
    start = 0
    while start < total:
        length = min(total - start, int(rate * generator.uniform(0.25, 0.9)))
        t = np.arange(length) / rate
        notes = generator.uniform(80, 2600, size=3)
        chord = sum(np.sin(2 * np.pi * f * t) * generator.uniform(0.2, 1) for f in notes)
        signal[start:start + length] = chord * np.exp(-t * generator.uniform(0.5, 4))
        start += length
    channels_out = []
    for channel in range(channels):
        noise = generator.normal(0, 0.05, size=total)
        channels_out.append((signal / 3 * (1 - 0.2 * channel) + noise) * 12000)
    return np.clip(np.stack(channels_out, axis=1), -32768, 32767).astype(np.int16)


def write_float_wav(path: str, samples: np.ndarray, rate: int) -> None:
    """A 32-bit float WAV (format 3), which the program reads as normalised floats."""
    samples = np.asarray(samples, dtype="<f4").reshape(samples.shape[0], -1)
    channels = samples.shape[1]
    data = samples.tobytes()
    header = b"".join([
        b"RIFF", (4 + 26 + 12 + 8 + len(data)).to_bytes(4, "little"), b"WAVE",
        b"fmt ", (18).to_bytes(4, "little"), (3).to_bytes(2, "little"),
        channels.to_bytes(2, "little"), rate.to_bytes(4, "little"),
        (rate * channels * 4).to_bytes(4, "little"), (channels * 4).to_bytes(2, "little"),
        (32).to_bytes(2, "little"), (0).to_bytes(2, "little"),
        b"fact", (4).to_bytes(4, "little"), samples.shape[0].to_bytes(4, "little"),
        b"data", len(data).to_bytes(4, "little"),
    ])
    with open(path, "wb") as file:
        file.write(header + data)
