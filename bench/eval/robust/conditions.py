# SPDX-License-Identifier: Apache-2.0
"""The recording conditions of the robustness evaluation: their names, what
each does to the time axis, and the sox/ffmpeg commands that make them.

A condition's name says all of its parameters, so a manifest line alone tells
how its query was made:
  clean, mp3-32k, opus-16k, gsm, amr-nb, reverb, heavy-reverb, compression,
  gain-20db, bits8, telephone, speaker
  white-snrN, pink-snrN       noise of that colour N dB below the excerpt
  music-underN, speech-underN unindexed music or synthesised speech N dB under it
  speed+N, speed-N            resampled N % faster or slower (pitch moves too)
  pitch+C, pitch-C            pitch moved by C cents, tempo kept
  tempo+N, tempo-N            time-stretched N % faster or slower, pitch kept
"""
import dataclasses
import os
import re
import subprocess

# The conditions every excerpt length is made under, in report order.
CONDITIONS = (
    "clean", "mp3-32k", "opus-16k", "gsm", "amr-nb",
    "white-snr10", "pink-snr10", "white-snr0", "music-under10", "speech-under10",
    "reverb", "heavy-reverb", "compression", "gain-20db", "bits8",
    "telephone", "speaker",
    "speed+3", "speed-3", "pitch+50", "pitch-50", "pitch+100", "pitch-100",
    "tempo+5", "tempo-5",
)

FIXED = {
    "clean": "clean", "mp3-32k": "codec", "opus-16k": "codec", "gsm": "codec",
    "amr-nb": "codec", "reverb": "effect", "heavy-reverb": "effect",
    "compression": "effect", "gain-20db": "effect", "bits8": "codec",
    "telephone": "effect", "speaker": "effect",
}
PARAMETRIC = re.compile(r"^(white-snr|pink-snr|music-under|speech-under|speed|pitch|tempo)([+-]?\d+)$")

# The mobile codec's mode: 7.4 kbit/s, one of its common call rates.
AMR_NB_MODE = 4
# Narrowband telephone: the band a handset passes, sampled as on the line.
PHONE_RATE = 8000
PHONE_BAND = "300-3400"


@dataclasses.dataclass(frozen=True)
class Condition:
    name: str
    kind: str  # clean, codec, effect, noise, under, speed, pitch, tempo
    value: float = 0.0  # dB (noise, under), % (speed, tempo) or cents (pitch)

    @property
    def rate(self):
        """Seconds of the original per second of the query: a query of L
        seconds under this condition is made from L * rate seconds of the track."""
        if self.kind in ("speed", "tempo"):
            return 1.0 + self.value / 100.0
        return 1.0


def parse_condition(name):
    """The Condition a name stands for; ValueError for a name it is not."""
    if name in FIXED:
        return Condition(name, FIXED[name])
    match = PARAMETRIC.match(name)
    if not match:
        raise ValueError(f"unknown condition '{name}'")
    family, number = match.group(1), int(match.group(2))
    signed = family in ("speed", "pitch", "tempo")
    if signed != (match.group(2)[0] in "+-") or (signed and number == 0):
        raise ValueError(f"condition '{name}': {'a signed non-zero' if signed else 'an unsigned'} "
                         "number is expected")
    if family in ("speed", "tempo") and not 0 < abs(number) < 50:
        raise ValueError(f"condition '{name}': the change must lie between 0 and 50 %")
    kind = {"white-snr": "noise", "pink-snr": "noise", "music-under": "under",
            "speech-under": "under"}.get(family, family)
    return Condition(name, kind, float(number))


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): {result.stderr.strip()[-400:]}")
    return result


def audio_info(path):
    """(sample rate, channels, seconds) of a file sox reads."""
    rate = int(run(["soxi", "-r", path]).stdout)
    channels = int(run(["soxi", "-c", path]).stdout)
    seconds = float(run(["soxi", "-D", path]).stdout)
    return rate, channels, seconds


def rms_db(path):
    result = run(["sox", path, "-n", "stats"])
    match = re.search(r"RMS lev dB\s+(-?[\d.]+|-inf)", result.stderr)
    value = match.group(1)
    return -200.0 if value == "-inf" else float(value)


def mix_under(clean, other, out, under_db):
    """Mixes `other` (same rate and channels, at least as long) `under_db` dB
    below `clean`'s RMS level, cut to `clean`'s length."""
    _, _, seconds = audio_info(clean)
    gain_db = rms_db(clean) - under_db - rms_db(other)
    run(["sox", "-m", "-v", "1", clean, "-v", f"{10 ** (gain_db / 20):.6f}", other, out,
         "trim", "0", f"{seconds:.6f}"])


def make_noise(like, out, colour, seed):
    rate, channels, seconds = audio_info(like)
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"anoisesrc=d={seconds + 0.1:.6f}:c={colour}:r={rate}:a=0.25:seed={seed}",
         "-ac", str(channels), "-c:a", "pcm_s16le", out])


def cut_like(source, like, out, offset):
    """`like`'s length of `source` from `offset`, in `like`'s rate and channels."""
    rate, channels, seconds = audio_info(like)
    run(["sox", source, "-r", str(rate), "-c", str(channels), "-b", "16", out,
         "trim", f"{offset:.6f}", f"{seconds + 0.05:.6f}"])


def ffmpeg_round_trip(clip, out, work, codec_args, extension):
    encoded = os.path.join(work, "encoded." + extension)
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip] + codec_args + [encoded])
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", encoded, "-c:a", "flac", out])


def apply_condition(condition, clip, length, out, work, seed, interferer=None):
    """Writes `out` (a .flac, or a .wav for bits8): `clip` under `condition`,
    `length` seconds long.

    `clip` holds condition_seconds_needed(condition, length) of the track;
    `interferer` is (path, offset) of the music or speech to mix under it."""
    rate, _, _ = audio_info(clip)
    keep = ["trim", "0", f"{length:.6f}"]
    name, kind = condition.name, condition.kind
    if kind == "clean":
        run(["sox", clip, out] + keep)
    elif name == "mp3-32k":
        ffmpeg_round_trip(clip, out, work, ["-c:a", "libmp3lame", "-b:a", "32k"], "mp3")
    elif name == "opus-16k":
        ffmpeg_round_trip(clip, out, work, ["-c:a", "libopus", "-b:a", "16k"], "opus")
    elif name == "gsm":
        encoded = os.path.join(work, "encoded.gsm")
        run(["sox", clip, "-r", str(PHONE_RATE), "-c", "1", encoded])
        run(["sox", encoded, out] + keep)
    elif name == "amr-nb":
        encoded = os.path.join(work, "encoded.amr-nb")
        run(["sox", clip, "-r", str(PHONE_RATE), "-c", "1", "-t", "amr-nb", "-C", str(AMR_NB_MODE),
             encoded])
        run(["sox", "-t", "amr-nb", encoded, out] + keep)
    elif name == "bits8":
        run(["sox", "-R", clip, "-b", "8", "-e", "unsigned-integer", out] + keep)
    elif name == "reverb":
        run(["sox", clip, out, "reverb", "50", "50", "70"] + keep)
    elif name == "heavy-reverb":
        run(["sox", clip, out, "reverb", "100", "20", "100", "100", "40", "3"] + keep)
    elif name == "compression":
        # Broadcast-style: fast attack, everything above -60 dB pulled towards -20 dB.
        run(["sox", clip, out, "compand", "0.01,0.25", "6:-70,-60,-20", "-5", "-90", "0"] + keep)
    elif name == "gain-20db":
        run(["sox", "-R", clip, out, "gain", "-20"] + keep)
    elif name == "telephone":
        run(["sox", clip, "-r", str(PHONE_RATE), "-c", "1", out, "sinc", PHONE_BAND] + keep)
    elif name == "speaker":
        # A small loudspeaker (no bass, little treble, driven into distortion)
        # heard from across a small room.
        run(["sox", clip, "-c", "1", out, "sinc", "250-6000", "overdrive", "12", "reverb", "40",
             "50", "30", "gain", "-n", "-3"] + keep)
    elif kind == "speed":
        run(["sox", clip, "-r", str(rate), out, "speed", f"{condition.rate:.6f}"] + keep)
    elif kind == "pitch":
        run(["sox", clip, out, "pitch", f"{condition.value:.0f}"] + keep)
    elif kind == "tempo":
        run(["sox", clip, out, "tempo", "-m", f"{condition.rate:.6f}"] + keep)
    elif kind == "noise":
        noise = os.path.join(work, "noise.wav")
        make_noise(clip, noise, name.split("-")[0], seed)
        mix_under(clip, noise, out, condition.value)
    elif kind == "under":
        if interferer is None:
            raise ValueError(f"condition '{name}' needs music or speech to mix under the query")
        other = os.path.join(work, "other.wav")
        cut_like(interferer[0], clip, other, interferer[1])
        mix_under(clip, other, out, condition.value)
    else:
        raise AssertionError(f"no recipe for condition '{name}'")


def condition_seconds_needed(condition, length):
    """Seconds of track an excerpt of `length` under `condition` is cut from
    (a little more, so the stretched result still fills `length`)."""
    return length * condition.rate + (0.05 if condition.kind in ("speed", "tempo") else 0.0)

