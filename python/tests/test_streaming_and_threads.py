# SPDX-License-Identifier: Apache-2.0
# A stream fed in chunks equals one call; threads give what one thread gives.
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import brivelstone
from conftest import music, read_wav, write_wav

BLOCK = 4096


def chunks(samples, sizes):
    start = 0
    for size in sizes:
        yield samples[start:start + size]
        start += size
    while start < len(samples):
        yield samples[start:start + sizes[-1]]
        start += sizes[-1]


@pytest.mark.parametrize("sizes", [
    [BLOCK],
    [3 * BLOCK, BLOCK, 7 * BLOCK],
    [50 * BLOCK],
    [1, 4095, 4097, 12288, 1000],
    [999],
    [0, 8191, 0, 2],
])
@pytest.mark.parametrize("settings, raw", [(None, False), ({"FRAME_COUNT": 0}, True)])
def test_chunks_give_the_result_of_one_call(sample_path, sizes, settings, raw):
    pcm, rate = read_wav(sample_path)
    whole = brivelstone.fingerprint(pcm, rate, settings=settings, raw=raw)
    generator = brivelstone.Generator(rate, 1, settings=settings, raw=raw)
    for chunk in chunks(pcm, sizes):
        if generator.feed(chunk):
            break
    # With FRAME_COUNT 0 the module takes every frame it is given, to the last block.
    assert generator.complete is (settings is None)
    assert generator.result() == whole


def test_a_stereo_stream_and_reset():
    pcm = music(16, 48000, 2, seed=9)
    whole = brivelstone.fingerprint(pcm, 48000)
    generator = brivelstone.Generator(48000, channels=2)
    generator.feed(pcm[:10000])
    generator.reset()
    for chunk in chunks(pcm.astype(np.float64) / 32768, [5 * BLOCK, 777]):
        generator.feed(chunk)
    assert generator.complete and generator.result() == whole
    generator.reset()  # after a complete fingerprint too
    assert not generator.complete
    assert not generator.feed(pcm[:BLOCK + 5]) and generator.feed(pcm[BLOCK + 5:])
    assert generator.result() == whole


@pytest.mark.parametrize("chunk, channels, words", [
    (np.zeros((100, 2), np.int16), 1, "channels"),
    (np.zeros(100, np.int64), 1, "int16"),
])
def test_a_chunk_that_does_not_fit_is_a_value_error(chunk, channels, words):
    generator = brivelstone.Generator(44100, channels)
    with pytest.raises(ValueError, match=words):
        generator.feed(chunk)


def test_a_stream_that_ends_early_is_too_short():
    generator = brivelstone.Generator(22050)
    generator.feed(music(3, 22050, 1, seed=2))
    with pytest.raises(brivelstone.TooShortError):
        generator.result()


def test_eight_threads_give_what_one_thread_gives(tmp_path):
    inputs = [music(15 + index % 3, 44100, 1 + index % 2, seed=index) for index in range(16)]
    paths = []
    for index, pcm in enumerate(inputs):
        paths.append(str(tmp_path / f"{index}.wav"))
        write_wav(paths[-1], pcm, 44100)

    def work(index):
        return (brivelstone.fingerprint(inputs[index], 44100),
                brivelstone.fingerprint_file(paths[index]))

    alone = [work(index) for index in range(len(inputs))]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(work, range(len(inputs))))
    assert together == alone
    assert len({tuple(result.values) for result, _ in alone}) == len(inputs)
