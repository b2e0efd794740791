#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every command's --format json output against its schema in docs/schema.

Runs each command as a user would on small synthesised recordings, inputs
that fail among them, and checks every line it prints; a command given a
failing input must print that input's error record, so the records are
checked too. Usage: check_json_schemas.py CLI SCHEMA_FOLDER
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import wave

import jsonschema
import numpy as np

RATE = 22050


def melody(seconds, seed, start=0.0):
    """Every half second a new chord of three notes with harmonics, drawn
    from the seed and the half second alone: a later start is the same music
    shifted, another seed other music."""
    t = start + np.arange(int(seconds * RATE)) / RATE
    segments = (t / 0.5).astype(int)
    out = np.zeros_like(t)
    for segment in np.unique(segments):
        rng = np.random.default_rng(seed * 7919 + int(segment))
        notes = 110.0 * 2.0 ** (rng.integers(0, 37, 3) / 12.0)
        brightness = rng.uniform(0.3, 1.0)
        mask = segments == segment
        local = t[mask] - segment * 0.5
        envelope = np.exp(-3.0 * local) * (1.0 - np.exp(-200.0 * local))
        value = np.zeros_like(local)
        for f in notes:
            for h in range(1, 7):
                value += brightness ** (h - 1) * np.sin(2 * np.pi * f * h * t[mask])
        out[mask] = 0.12 * envelope * value
    return out


def write_wav(path, samples):
    with wave.open(str(path), "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        pcm = np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
        file.writeframes(pcm.tobytes())


def validators(folder):
    schemas = {p.name: json.loads(p.read_text()) for p in folder.glob("*.json")}
    found = {}
    for name, schema in schemas.items():
        cls = jsonschema.validators.validator_for(schema)
        cls.check_schema(schema)
        resolver = jsonschema.RefResolver(name, schema, store=schemas)
        found[name] = cls(schema, resolver=resolver)
    return found


def main():
    cli, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    checks = validators(folder)
    failures = []
    used = set()
    with tempfile.TemporaryDirectory() as tmp:
        d = pathlib.Path(tmp)
        for seed in (1, 2, 3):
            write_wav(d / f"track{seed}.wav", melody(30, seed))
        write_wav(d / "clip.wav", melody(12, 2, start=9.4))
        write_wav(d / "copy.wav", melody(25, 3, start=2.0))
        write_wav(d / "splice.wav", np.concatenate([melody(20, 1, 5), melody(20, 3, 2)]))
        write_wav(d / "short.wav", melody(2, 2))
        write_wav(d / "silence.wav", np.zeros(RATE * 15))
        (d / "notes.txt").write_text("not audio at all\n")
        f = {p.name: str(p) for p in d.iterdir()}
        f["missing.wav"] = str(d / "missing.wav")
        db = str(d / "index.db")

        # (schema, arguments, whether an error record must be among the lines)
        runs = [
            ("fingerprint.json", ["fingerprint", f["track1.wav"], f["missing.wav"], f["notes.txt"]], True),
            ("fingerprint.json", ["fingerprint", "--raw-block", f["clip.wav"], f["notes.txt"]], True),
            ("index-add.json", ["index", "add", db, f["track1.wav"], f["track2.wav"], f["track3.wav"],
                                f["short.wav"], f["copy.wav"], f["missing.wav"], "--meta",
                                "album=Tests"], True),
            ("compare.json", ["compare", f["track2.wav"], f["clip.wav"]], False),
            ("compare.json", ["compare", f["missing.wav"], f["silence.wav"]], True),
            ("identify.json", ["identify", db, f["clip.wav"], f["splice.wav"], f["missing.wav"],
                               f["silence.wav"], f["notes.txt"]], True),
            ("scan.json", ["scan", db, f["splice.wav"], f["missing.wav"]], True),
            ("dedup.json", ["dedup", f["track3.wav"], f["copy.wav"], f["short.wav"]], True),
            ("dedup.json", ["dedup", db], False),
            ("index-list.json", ["index", "list", db], False),
            ("index-stats.json", ["index", "stats", db], False),
            ("index-remove.json", ["index", "remove", db, "1"], False),
        ]
        for schema, args, want_error in runs:
            run_one(cli, checks[schema], schema, args, want_error, failures)
            used.add(schema)
        # Track 3's file gone, track 2's broken: rebuild lists both with their errors.
        pathlib.Path(f["track3.wav"]).unlink()
        with open(f["track2.wav"], "r+b") as broken:
            broken.truncate(100)
        for schema, args, want_error in [
            ("index-rebuild.json", ["index", "rebuild", db], True),
            ("index-prune.json", ["index", "prune", db, "--dry-run"], False),
            ("index-prune.json", ["index", "prune", db], False),
        ]:
            run_one(cli, checks[schema], schema, args, want_error, failures)
            used.add(schema)
    unused = set(checks) - used - {"error-record.json"}
    if unused:
        failures.append(f"schemas no run checks: {sorted(unused)}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


def run_one(cli, validator, schema, args, want_error, failures):
    what = " ".join(args[:2]) + f" ({schema})"
    run = subprocess.run([cli, *args, "--format", "json"], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    if run.returncode not in (0, 1):
        failures.append(f"{what}: exit {run.returncode}: {run.stderr}")
        return
    lines = run.stdout.splitlines()
    if not lines:
        failures.append(f"{what}: no output")
    errors = 0
    for line in lines:
        record = json.loads(line)
        errors += "error" in record
        for problem in validator.iter_errors(record):
            failures.append(f"{what}: {problem.message} in {line}")
    if want_error and errors == 0:
        failures.append(f"{what}: no error record for the failing input: {run.stdout}")


if __name__ == "__main__":
    sys.exit(main())
