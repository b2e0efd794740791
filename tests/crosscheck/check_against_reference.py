# SPDX-License-Identifier: Apache-2.0
"""Feeds synthetic recordings to the built module through its tables (ctypes,
as a host would) and compares the Traditional values and the offset with the
independent reference in pipeline_reference.py.

Usage: check_against_reference.py LIBRARY
"""
import ctypes
import re
import sys

import numpy as np

import pipeline_reference as ref


class ErrorReport(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("code", ctypes.c_int32),
                ("message", ctypes.c_char * 256)]


class Module:
    def __init__(self, path):
        library = ctypes.CDLL(path)
        query = library.NORLModuleQueryInterface
        query.restype = ctypes.c_void_p
        query.argtypes = [ctypes.c_char_p]
        words = (ctypes.c_void_p * 20).from_address(query(b"siggen"))
        i32, u32, vp = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
        rp = ctypes.POINTER(ErrorReport)
        self.library = library
        self.create = ctypes.CFUNCTYPE(i32, u32, u32, u32, ctypes.c_char_p,
                                       ctypes.POINTER(vp), rp)(words[10])
        self.destroy = ctypes.CFUNCTYPE(i32, ctypes.POINTER(vp), rp)(words[11])
        self.feed = ctypes.CFUNCTYPE(i32, vp, ctypes.c_char_p, u32, rp)(words[15])
        self.size = ctypes.CFUNCTYPE(i32, vp, ctypes.POINTER(u32), rp)(words[16])
        self.result = ctypes.CFUNCTYPE(i32, vp, ctypes.c_char_p, u32, rp)(words[17])

    def document(self, pcm, channels, rate, bits, config, block_frames):
        generator, report = ctypes.c_void_p(), ErrorReport()
        status = self.create(channels, rate, bits, config, ctypes.byref(generator),
                             ctypes.byref(report))
        if status != 0:
            raise RuntimeError(f"CreateGenerator: {status} {report.message}")
        block = block_frames * channels * bits // 8
        status, at = 0, 0
        while at < len(pcm) and status == 0:
            piece = pcm[at:at + block]
            status = self.feed(generator, piece, len(piece), ctypes.byref(report))
            at += block
        size = ctypes.c_uint32()
        status = self.size(generator, ctypes.byref(size), ctypes.byref(report))
        text = None
        if status == 0:
            buffer = ctypes.create_string_buffer(size.value)
            if self.result(generator, buffer, size, ctypes.byref(report)) == 0:
                text = buffer.value.decode()
        self.destroy(ctypes.byref(generator), None)
        if text is None:
            raise RuntimeError(f"no result: status {status}")
        return text


def recording(rate, channels, bits, seconds, silence_seconds, seed):
    """Tones, a slow glide and noise per channel, after an optional silence."""
    rng = np.random.default_rng(seed)
    frames = int(rate * seconds)
    lead = int(rate * silence_seconds)
    t = np.arange(frames - lead)
    scale = 1.0 if bits == 16 else 1 / 128
    channel_values = []
    for c in range(channels):
        s = (3000 * np.sin(2 * np.pi * 220 * (c + 1) * t / rate) +
             2000 * np.sin(2 * np.pi * 1234.5 * t / rate * (1 + 0.1 * np.sin(t / rate))) +
             rng.integers(-1500, 1500, len(t)))
        s = np.concatenate([np.zeros(lead), np.round(s * scale)])
        channel_values.append(s)
    values = np.stack(channel_values, axis=1)
    if bits == 16:
        values = np.clip(values, -32768, 32767)
        pcm = values.astype("<i2").tobytes()
    else:
        values = np.clip(values, -128, 127)
        pcm = (values + 128).astype(np.uint8).tobytes()
    return pcm, values.sum(axis=1)


SKIP_OFF = b"<c><BV_CONFIG><SKIP_INITIAL_SILENCE>0</SKIP_INITIAL_SILENCE></BV_CONFIG></c>"

# (input rate, channels, bits, leading silence in s, skipping on, feed block in frames)
CASES = [
    (44100, 2, 16, 0.0, False, 4096),
    (48000, 2, 16, 0.0, False, 4096),
    (22050, 1, 16, 0.0, False, 1000),
    (8000, 1, 16, 0.0, False, 4096),
    (32000, 3, 16, 0.0, False, 777),
    (11025, 1, 16, 0.0, False, 4096),
    (96000, 2, 16, 0.0, False, 4096),
    (44100, 1, 8, 0.0, False, 4096),
    (44100, 2, 16, 1.0, True, 4096),
    (48000, 2, 16, 1.3, True, 4410),
    (16000, 1, 16, 0.7, True, 4096),
]


def main():
    module = Module(sys.argv[1])
    passed = failed = 0
    for index, (rate, channels, bits, silence, skip, block) in enumerate(CASES):
        pcm, mono = recording(rate, channels, bits, 17.0 + silence, silence, seed=index)
        stream = ref.Resampled(mono, rate)
        skipped = ref.skipped_silence(stream, block, len(mono)) if skip else 0
        expected = ref.traditional(stream.samples[skipped:])
        expected_offset = int(skipped * 1000 / float(ref.f32(ref.ANALYSIS_RATE)))
        text = module.document(pcm, channels, rate, bits, None if skip else SKIP_OFF, block)
        values = [int(v) for v in re.search(r'ENCODING="ASCII" SEPARATOR=" ">([^<]*)<',
                                            text).group(1).split()]
        offset = int(re.search(r'<OFFSET UNITS="ms">(\d+)<', text).group(1))
        label = f"{rate} Hz, {channels} ch, {bits} bit, skip {'on' if skip else 'off'}, block {block}"
        if values == expected and offset == expected_offset:
            passed += 1
            print(f"ok     {label}")
        else:
            failed += 1
            print(f"FAILED {label}\n  module:    {values} offset {offset}\n"
                  f"  reference: {expected} offset {expected_offset}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
