# SPDX-License-Identifier: Apache-2.0
"""A second, independent implementation of the module's PCM -> Traditional pipeline.

Written separately from the C++ code, vectorised with numpy where the C++ code
streams, so that a misreading in either shows up as a difference. It models
the default framing (32768-sample frames every 11264 samples, 12 frames, 256
histogram bins, the 15 default bands) at any input rate and channel count.
"""
import math

import numpy as np
import scipy.fft

f32 = np.float32
ANALYSIS_RATE = 11025.0
FRAME = 32768
HOP = 11264
FRAMES = 12
BINS = 256
BAND_EDGES = [0, 99.8, 99.8, 200, 200, 299.8, 299.8, 400, 400, 510, 510, 630, 630, 769.9,
              769.9, 920, 920, 1080, 1080, 1269.8, 1269.8, 1480, 1480, 1719.8, 1719.8, 2000,
              2000, 2320, 2320, 2700]


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while True:
        term *= (x / 2 / k) ** 2
        total += term
        k += 1
        if term < 1e-20 * total:
            return total


def kaiser_table(K, leading_zeros):
    """The fixed decimation tables: Kaiser-windowed sinc, beta 5, gain 1/K."""
    h = [0.0] * (leading_zeros + 20 * K + 1)
    for j in range(20 * K + 1):
        m = j - 10 * K
        sinc = 1.0 if m == 0 else math.sin(m * math.pi / K) / (m * math.pi / K)
        window = bessel_i0(5 * math.sqrt(1 - (m / (10 * K)) ** 2)) / bessel_i0(5)
        h[leading_zeros + j] = float(f32((1 / K) * sinc * window))
    return np.array(h)


def rational_approximation(x, tolerance):
    a = abs(x)
    if abs(a - 1) < tolerance:
        return 1, 1
    f, p1, p2, q1, q2 = x, 1, 0, 0, 1
    while True:
        ak = math.floor(f + 0.5)
        r = f - ak
        p, q = ak * p1 + p2, ak * q1 + q2
        if r == 0 or abs(p / q - a) < tolerance:
            return (-p, -q) if q < 0 else (p, q)
        f = 1 / r
        p2, p1, q2, q1 = p1, p, q1, q


def designed_table(L, M):
    """Hamming-windowed sinc for any other ratio."""
    K = max(L, M)
    T = 20 * K + 1
    half = (T - 1) // 2
    cutoff = float(f32(3.1415927410125732 / K))
    centre = float(f32((T - 1) * 0.5))
    step = float(f32(6.2831854820251465 / (T - 1)))
    gain = float(f32(L / M))
    if M > L:
        Z = M - L
    else:
        Z = ((3 * M - half % M - L) & 0xFFFFFFFF) % M
    A = (Z + T) + L - ((Z + T) % L)
    h = np.zeros(A)
    j = np.arange(half)
    theta = f32((j - centre) * cutoff).astype(np.float64)
    window = float(f32(0.54)) - float(f32(0.46)) * np.cos(j * step)
    v = f32((np.sin(theta) / theta) * gain * window).astype(np.float64)
    h[Z + j] = v
    h[Z + T - 1 - j] = v
    h[Z + half] = gain
    return h


class Resampled:
    """The whole resampled stream of a mono input, and the stream's geometry."""

    def __init__(self, mono, rate):
        ratio = float(f32(ANALYSIS_RATE)) / float(f32(rate))
        self.L, self.M = rational_approximation(ratio, ratio * 1e-6)
        L, M = self.L, self.M
        if (L, M) == (1, 1):
            self.N = self.P = 0
            self.samples = f32(mono).astype(np.float64)
            return
        h = kaiser_table(4, 3) if (L, M) == (1, 4) else (
            kaiser_table(2, 1) if (L, M) == (1, 2) else designed_table(L, M))
        taps = len(h)
        self.N = N = (taps + L - 1) // L
        half_taps = int((taps - 1) * 0.5 + 0.5)
        self.P = P = ((half_taps // M) * M + L - 1) // L
        z = np.concatenate([np.zeros(P), mono])
        count = ((len(z) - N) * L) // M + 1
        k = np.arange(count)
        newest = N - 1 + (k * M) // L
        phase = ((k + 1) * M) % L
        out = np.empty(count)
        for start in range(0, count, 20000):
            part = slice(start, min(count, start + 20000))
            window = z[newest[part][:, None] - np.arange(N)[None, :]]
            coefficients = h[phase[part][:, None] + np.arange(N)[None, :] * L]
            out[part] = (coefficients * window).sum(axis=1)
        self.samples = f32(out).astype(np.float64)

    def outputs_after(self, consumed):
        """Outputs that exist once `consumed` input samples were taken."""
        if self.N == 0:
            return consumed
        room = self.P + consumed - self.N + 1
        return 0 if room <= 0 else -(-room * self.L // self.M)


def skipped_silence(stream, block_frames, total_frames, width=128, height=100, clip=1000):
    """Samples the engine drops as initial silence when fed blocks of `block_frames`.

    Before the onset each feed is one detector call holding that feed's new
    resampled samples, so the onset is never placed before that block's start.
    """
    values = [0] * width
    deviations = [0] * width
    value_sum = deviation_sum = position = 0
    primed = False
    skipped = 0
    consumed = 0
    while consumed < total_frames:
        before = stream.outputs_after(consumed)
        consumed = min(total_frames, consumed + block_frames)
        block = stream.samples[before:stream.outputs_after(consumed)]
        count = len(block)
        if not primed:
            values = [int(block[i]) if i < count else 0 for i in range(width)]
            value_sum, deviations, deviation_sum, position, primed = sum(values), [0] * width, 0, 0, True
        result = count
        for i in range(count):
            v = int(block[i])
            value_sum += v - values[position]
            values[position] = v
            mean = int(value_sum / width)
            d = min(abs(v - mean), clip)
            deviation_sum += d - deviations[position]
            deviations[position] = d
            position = (position + 1) % width
            if result == count and deviation_sum // width > height:
                result = i - width // 2 if i > width // 2 else 0
        skipped += result
        if result < count:
            return skipped
    return None


def equalise(frame):
    lo = float(f32(min(1e6, frame.min())))
    hi = float(f32(max(-1e6, frame.max())))
    if hi == lo:
        return np.zeros(len(frame))
    scale = float(f32((BINS - 1) / (hi - lo)))
    bins = np.minimum(np.trunc((frame - lo) * scale).astype(np.int64), BINS - 1)
    counts = np.bincount(bins, minlength=BINS).astype(np.float64)
    stored = np.zeros(BINS, dtype=np.float32)
    unrounded = np.zeros(BINS)
    for k in range(BINS):
        unrounded[k] = counts[k] / FRAME + (float(stored[k - 1]) if k else 0.0)
        stored[k] = f32(unrounded[k])
    mean = f32((counts * unrounded).sum() / FRAME)
    return f32(stored - mean)[bins].astype(np.float64)


def traditional(retained):
    bin_width = float(f32(ANALYSIS_RATE / (2 * FRAME)))
    edges = [float(f32(e)) for e in BAND_EDGES]
    bands = len(edges) // 2
    energy, rms = [], []
    for k in range(FRAMES):
        frame = f32(retained[k * HOP:k * HOP + FRAME]).astype(np.float64)
        assert len(frame) == FRAME, "not enough audio for the reference"
        p = scipy.fft.dct(equalise(frame), type=2) / 2
        p[0] *= math.sqrt(0.5)
        p = f32(p).astype(np.float64)
        e, r = [], []
        for i in range(bands):
            lo, hi = int(edges[2 * i] / bin_width), int(edges[2 * i + 1] / bin_width)
            total = float((p[lo:hi + 1] ** 2).sum())
            e.append(float(f32(total)))
            r.append(float(f32(math.sqrt(total / (hi - lo + 1)))))
        energy.append(e)
        rms.append(r)
    levels, variations, level_sum, variation_sum = [], [], 0.0, 0.0
    n = FRAMES
    for i in range(bands):
        level = math.sqrt(sum(energy[f][i] for f in range(n)) / n)
        levels.append(float(f32(level)))
        level_sum += level
        mean_rms = float(f32(float(f32(sum(rms[f][i] for f in range(n)))) / n))
        variation = math.sqrt(sum((rms[f][i] - mean_rms) ** 2 for f in range(n)) / (n - 1))
        variations.append(float(f32(variation)))
        variation_sum += variation

    def to_int16(x):
        t = int(x) & 0xFFFF
        return t - 65536 if t >= 32768 else t

    return ([to_int16(32768 * float(f32(v / level_sum))) for v in levels] +
            [to_int16(32768 * float(f32(v / variation_sum))) for v in variations])
