# SPDX-License-Identifier: Apache-2.0
# Fingerprints of arrays and files give the program's values.
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import brivelstone
from conftest import cli_values, music, read_wav, write_float_wav, write_wav


@pytest.mark.parametrize("options, settings, raw", [
    ((), None, False),
    (("--set", "FRAME_COUNT=8", "--set", "MIN_SIGNAL_HEIGHT=50"),
     {"FRAME_COUNT": 8, "MIN_SIGNAL_HEIGHT": 50}, False),
    (("--set", "FRAME_COUNT=0", "--raw-block"), {"FRAME_COUNT": 0}, True),
])
def test_sample_file_gives_the_programs_result(cli_path, sample_path, options, settings, raw):
    result = brivelstone.fingerprint_file(sample_path, settings=settings, raw=raw)
    output = __import__("subprocess").run(
        [cli_path, "fingerprint", *options, sample_path], check=True, capture_output=True,
        text=True).stdout.rstrip("\n").split("\t")
    if raw:
        import base64
        assert result.raw == base64.b64decode(output[2])
        assert result.raw_frames == int(output[1]) and result.values.size == 0
    else:
        assert result.values.dtype == np.int16
        assert result.values.tolist() == [int(word) for word in output[1].split()]
        assert result.raw is None
    assert result.audio_format == "WAV 16-bit"
    assert result.document.startswith("<") and "BV_CONFIG" in result.document
    for key, value in (settings or {}).items():
        assert result.settings[key] == str(value)


def test_sample_reports_offset_and_duration(sample_path):
    result = brivelstone.fingerprint_file(sample_path)
    assert (result.offset_ms, result.duration_ms) == (495, 14210)
    assert (result.channels, result.sample_rate) == (1, 22050)


@pytest.mark.parametrize("convert", [
    lambda pcm: pcm,
    lambda pcm: pcm[:, 0],
    lambda pcm: pcm.astype(np.float32) / 32768,
    lambda pcm: pcm[:, 0].astype(np.float64) / 32768,
    lambda pcm: np.asfortranarray(pcm.astype(">i2")),
], ids=["int16", "int16-1d", "float32", "float64-1d", "big-endian"])
def test_sample_arrays_give_the_programs_values(cli_path, sample_path, convert):
    pcm, rate = read_wav(sample_path)
    assert brivelstone.fingerprint(convert(pcm), rate).values.tolist() == \
        cli_values(cli_path, sample_path)


@pytest.mark.parametrize("channels, rate", [(1, 44100), (2, 44100), (2, 48000), (6, 32000)])
def test_channel_layouts_give_the_programs_values(cli_path, tmp_path, channels, rate):
    pcm = music(17, rate, channels, seed=channels * rate)
    path = str(tmp_path / "music.wav")
    write_wav(path, pcm, rate)
    expected = cli_values(cli_path, path)
    assert brivelstone.fingerprint(pcm, rate).values.tolist() == expected
    assert brivelstone.fingerprint(pcm / 32768.0, rate).values.tolist() == expected


def test_floats_are_scaled_as_the_program_scales_a_float_file(cli_path, tmp_path):
    # Values between the 16-bit steps, beyond full scale, and NaN.
    samples = music(17, 22050, 2, seed=3).astype(np.float32) / 20000.0
    samples[100:400] = np.float32(np.nan)
    samples += np.float32(0.37 / 32768)
    path = str(tmp_path / "float.wav")
    write_float_wav(path, samples, 22050)
    expected = cli_values(cli_path, path)
    assert brivelstone.fingerprint(samples, 22050).values.tolist() == expected
    assert brivelstone.fingerprint_file(path).values.tolist() == expected


@pytest.mark.parametrize("samples, rate, words", [
    (np.zeros(100000, np.int32), 22050, "int16, or float32/float64"),
    (np.zeros(100000, np.uint8), 22050, "int16, or float32/float64"),
    (np.zeros((10, 100000, 2), np.int16), 22050, "shape"),
    (np.zeros((2, 0), np.int16), 22050, "channels"),
    (np.zeros((100, 2000), np.int16), 22050, "1 to 1024 channels"),
    ([0] * 100000, 22050, "numpy array"),
    (np.zeros(100000, np.int16), 0, "sample_rate"),
    (np.zeros(100000, np.int16), -44100, "sample_rate"),
    (np.zeros(100000, np.int16), 44100.5, "sample_rate"),
    (np.zeros(100000, np.int16), "44100", "sample_rate"),
    (np.zeros(100000, np.int16), 10**9, "sample_rate"),
])
def test_bad_samples_or_rate_are_a_clear_value_error(samples, rate, words):
    with pytest.raises(ValueError, match=words):
        brivelstone.fingerprint(samples, rate)


@pytest.mark.parametrize("settings, error, words", [
    ({"FRAME_CONT": 3}, brivelstone.SettingsError, "unknown key 'FRAME_CONT'"),
    ({"FRAME_COUNT": "many"}, brivelstone.SettingsError, "whole number"),
    ({"FRAME_SAMPLE_OFFSET": 0}, brivelstone.RefusedError, "refused the settings"),
    # The version goes into the document as it is: only texts XML can carry.
    ({"FP_VERSION": "a\x01"}, brivelstone.SettingsError, "control character 0x01"),
    ({"FP_VERSION": "a\ufffe"}, brivelstone.SettingsError, "U\\+FFFE"),
    ("<c><BV_CONFIG><FP_VERSION>&#1;</FP_VERSION></BV_CONFIG></c>", brivelstone.SettingsError,
     "control character 0x01"),
    ("<c><BV_CONFIG><FP_VERSION>&#xD800;</FP_VERSION></BV_CONFIG></c>", brivelstone.SettingsError,
     "not valid UTF-8"),
    ({"FRAME_COUNT": object()}, TypeError, "must be a number"),
    # Texts the module's own grammar does not take: it would ignore them whole.
    ("<c><BV_CONFIG><!-- eight --><FRAME_COUNT>8</FRAME_COUNT></BV_CONFIG></c>",
     brivelstone.SettingsError, "an XML comment at byte 14"),
    ("\ufeff<c><BV_CONFIG><FRAME_COUNT>8</FRAME_COUNT></BV_CONFIG></c>",
     brivelstone.SettingsError, "byte-order mark"),
    ("<c><BV_CONFIG><FRAME_COUNT><![CDATA[8]]></FRAME_COUNT></BV_CONFIG></c>",
     brivelstone.SettingsError, "a CDATA section"),
    ("<c><BV_CONFIG VERSION='1.0'><FRAME_COUNT>8</FRAME_COUNT></BV_CONFIG></c>",
     brivelstone.SettingsError, "single-quoted attribute value"),
    ("<!DOCTYPE c><c><BV_CONFIG><FRAME_COUNT>8</FRAME_COUNT></BV_CONFIG></c>",
     brivelstone.SettingsError, "document type declaration"),
])
def test_bad_settings_raise(sample_path, settings, error, words):
    with pytest.raises(error, match=words) as raised:
        brivelstone.fingerprint_file(sample_path, settings=settings)
    if error is brivelstone.RefusedError:
        assert raised.value.status == 7 and raised.value.message  # bad argument, with a reason
        assert isinstance(raised.value, ValueError)


def test_a_configuration_text_is_passed_as_it_is(sample_path):
    text = "<BRIVELSTONE><BV_CONFIG><FRAME_COUNT>8</FRAME_COUNT></BV_CONFIG></BRIVELSTONE>"
    assert brivelstone.fingerprint_file(sample_path, settings=text) == \
        brivelstone.fingerprint_file(sample_path, settings={"FRAME_COUNT": 8})


@pytest.mark.parametrize("name, content, detail", [
    ("missing.wav", None, "cannot_open"),
    ("notes.txt", b"not audio at all\n" * 10, "unsupported_format"),
])
def test_unreadable_files_raise_audio_errors(tmp_path, name, content, detail):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(brivelstone.AudioError) as raised:
        brivelstone.fingerprint_file(path)
    assert raised.value.detail == detail


@pytest.mark.parametrize("suffix, codec", [(".flac", "flac"), (".m4a", "aac")])
def test_other_formats_give_the_programs_values(cli_path, tmp_path, suffix, codec):
    # The program decodes FLAC with libsndfile and M4A with FFmpeg's libraries.
    source = str(tmp_path / "music.wav")
    write_wav(source, music(17, 44100, 2, seed=4), 44100)
    path = str(tmp_path / ("music" + suffix))
    __import__("subprocess").run(["ffmpeg", "-v", "error", "-i", source, "-c:a", codec, path],
                                 check=True)
    assert brivelstone.fingerprint_file(path).values.tolist() == cli_values(cli_path, path)


def test_an_m4a_without_the_ffmpeg_plugin_says_the_plugin_is_missing(tmp_path):
    # The package as a build without FFmpeg's libraries lays it out: no
    # decoder plugin beside the extension, nor where an install puts it
    # beside the interpreter.
    interpreter = pathlib.Path(os.path.realpath(sys.executable)).parent
    if list(interpreter.glob("libbrivelstone_ffmpeg.so")) or \
            list(interpreter.parent.glob("lib/*/brivelstone/libbrivelstone_ffmpeg.so")):
        pytest.skip("this interpreter's prefix has an installed FFmpeg plugin")
    package = pathlib.Path(brivelstone.__file__).parent
    shutil.copytree(package, tmp_path / "site" / "brivelstone",
                    ignore=shutil.ignore_patterns("libbrivelstone_ffmpeg.so", "__pycache__"))
    source, m4a = str(tmp_path / "music.wav"), str(tmp_path / "music.m4a")
    write_wav(source, music(17, 44100, 2, seed=4), 44100)
    subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-c:a", "aac", m4a], check=True)
    program = ("import sys, brivelstone\n"
               "for path in sys.argv[1:]:\n"
               "    try:\n"
               "        print(brivelstone.fingerprint_file(path).values[0])\n"
               "    except brivelstone.AudioError as error:\n"
               "        print(error.detail, error)\n")
    environment = dict(os.environ, PYTHONPATH=str(tmp_path / "site"))
    environment.pop("BRIVELSTONE_MODULE", None)
    # Away from the working directory, which may hold the whole package.
    done = subprocess.run([sys.executable, "-c", program, source, m4a], capture_output=True,
                          text=True, env=environment, check=True, cwd=tmp_path)
    wav_line, m4a_line = done.stdout.splitlines()
    assert wav_line == str(brivelstone.fingerprint_file(source).values[0])
    assert "FFmpeg decoder plugin is not installed" in m4a_line and m4a in m4a_line, m4a_line


SILENCE = np.zeros((44100 * 3, 2), np.int16)


@pytest.mark.parametrize("pcm, words, detail", [
    (music(5, 44100, 2, seed=6), r"needs 14.21 s .* has 5.00 s \(after 0.00 s of silence\)",
     "too_short"),
    (np.concatenate([SILENCE, music(5, 44100, 2, seed=6)]), r"has 5.00 s \(after 3.0\d s",
     "too_short"),
    (np.zeros((44100 * 20, 2), np.int16), "no signal", "no_signal"),
    (np.zeros((0, 2), np.int16), "no audio", "too_short"),
])
@pytest.mark.parametrize("source", ["file", "array", "stream"])
def test_too_short_or_silent_input_says_so(tmp_path, pcm, words, detail, source):
    with pytest.raises(brivelstone.TooShortError, match=words) as raised:
        if source == "file":
            path = tmp_path / "jingle.wav"
            write_wav(str(path), pcm, 44100)
            brivelstone.fingerprint_file(path)
        elif source == "array":
            brivelstone.fingerprint(pcm, 44100)
        else:
            generator = brivelstone.Generator(44100, 2)
            for start in range(0, len(pcm), 10000):
                generator.feed(pcm[start:start + 10000])
            generator.result()
    assert (raised.value.status, raised.value.detail) == (2, detail)
    # Silence is one class from every source, as from compare, identify and add.
    assert isinstance(raised.value, brivelstone.NoSignalError) == (detail == "no_signal")


@pytest.mark.parametrize("call", [
    lambda path: brivelstone.fingerprint_file(path),
    lambda path: brivelstone.load_module(path),
    lambda path: brivelstone.compare(path, path),
    lambda path: brivelstone.Index(path),
])
def test_a_path_with_a_nul_byte_is_refused_not_cut_short(sample_path, call):
    with pytest.raises(ValueError, match="NUL"):
        call(sample_path + "\0.junk")


def test_a_library_that_is_not_a_module_is_refused(tmp_path):
    path = tmp_path / "libnot.so"
    path.write_bytes(b"\x7fELF not really")
    with pytest.raises(brivelstone.ModuleLoadError):
        brivelstone.load_module(path)


def test_the_default_module_is_the_one_beside_the_package():
    import os
    module = brivelstone.default_module()
    assert os.path.dirname(module.path) == os.path.dirname(brivelstone.__file__)
    assert module.algorithm and module.version
