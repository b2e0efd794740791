# SPDX-License-Identifier: Apache-2.0
"""The robustness part of the evaluation corpus (scripts/build-eval-corpus
writes it into OUT/robust):
  queries/  excerpts of 3, 5, 10 and 20 s at seeded random offsets under every
            condition of conditions.CONDITIONS; strangers (excerpts of tracks
            left out of the index, the conditions taken in turn); splices (a
            10 s excerpt with 5 s of another indexed track before or after it,
            and a 10 s excerpt with its halves swapped)
  mixes/    30-minute mixes of 10 indexed tracks (some sped up or pitched)
            with unindexed music between, 5 s crossfades, each with its truth
            timeline beside it (MIX.timeline.json)
  manifest.json  every query with its parts: which track (null: not indexed)
            plays from which second to which of the query, from where in the
            track, at what rate (seconds of track per second of query); and
            for music mixed under a query, that music as `under`
"""
import concurrent.futures
import hashlib
import json
import math
import os
import random
import shutil
import sys
import tempfile

from conditions import (CONDITIONS, apply_condition, audio_info, condition_seconds_needed,
                        parse_condition, run)

LENGTHS = (3, 5, 10, 20)
# Queries per cell on the held-out part (the report needs at least 40) and on
# the fit part (thresholds of the peers are fitted there).
HELDOUT_PER_CELL = 42
FIT_PER_CELL = 24
SPLICE_EXCERPT = 10.0
SPLICE_FOREIGN = 5.0
SPLICE_KINDS = ("splice-before", "splice-after", "swapped")

MIX_SECONDS = 1800.0
MIX_TRACKS = 10
MIX_CROSSFADE = 5.0
MIX_PIECE_SECONDS = (70.0, 110.0)
MIXES = {"heldout": 4, "fit": 2}
# Four of the ten tracks of a mix are played changed.
MIX_CHANGES = ("speed+3", "speed-3", "pitch+50", "pitch-50")
MIX_RATE = 44100

SPEECH_VOICES = ("en", "en-us+f3", "en+m3")
SPEECH_WORDS = (
    "the of and a to in is you that it he was for on are as with his they at be this have from or "
    "one had by word but not what all were we when your can said there use an each which she do "
    "how their if will up other about out many then them these so some her would make like him "
    "into time has look two more write go see number no way could people my than first water been "
    "call who oil its now find long down day did get come made may part over new sound take only "
    "little work know place year live me back give most very after thing our just name good "
    "sentence man think say great where help through much before line right too mean old any same "
    "tell boy follow came want show also around form three small set put end does another well "
    "large must big even such because turn here why ask went men read need land different home us "
    "move try kind hand picture again change off play spell air away animal house point page "
    "letter mother answer found study still learn should world high every near add food between "
    "own below country plant last school father keep tree never start city earth eye light "
    "thought head under story saw left few while along might close something seem next hard open "
    "example begin life always those both paper together got group often run important until "
    "children side feet car mile night walk white sea began grow took river four carry state once "
    "book hear stop without second later miss idea enough eat face watch far really almost let "
    "above girl sometimes mountain cut young talk soon list song being leave family").split()


def seed_of(*parts):
    return int(hashlib.sha256("/".join(str(p) for p in parts).encode()).hexdigest(), 16) % (2**31)


def per_track(target, count):
    return max(1, math.ceil(target / max(1, count)))


def part(track, source, start, end, ref_start, rate=1.0):
    return {"track": track["id"] if track["indexed"] else None, "source_track": source["id"],
            "start": round(start, 6), "end": round(end, 6), "ref_start": round(ref_start, 6),
            "rate": rate}


def random_offset(rng, duration, span):
    last = duration - span - 0.1
    return rng.uniform(0.0, last) if last > 0 else None


def make_speech(work):
    """A minute or two of synthesised speech per voice (espeak-ng), seeded."""
    paths = []
    for index, voice in enumerate(SPEECH_VOICES):
        rng = random.Random(seed_of("speech", index))
        sentences = []
        for _ in range(40):
            words = [rng.choice(SPEECH_WORDS) for _ in range(rng.randint(5, 12))]
            sentences.append(" ".join(words).capitalize() + ".")
        path = os.path.join(work, f"speech{index}.wav")
        run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, " ".join(sentences)])
        paths.append(path)
    return paths


class Plan:
    def __init__(self, tracks, decoded, out_dir, speech, smoke):
        self.tracks = tracks
        self.decoded = decoded
        self.out_dir = out_dir
        self.speech = speech
        self.smoke = smoke
        self.indexed = {s: [t for t in tracks if t["split"] == s and t["indexed"]] for s in MIXES}
        self.unindexed = {s: [t for t in tracks if t["split"] == s and not t["indexed"]] for s in MIXES}
        # A smoke corpus only tries the pipeline: one query per track and cell.
        target = {"heldout": 1, "fit": 1} if smoke else {"heldout": HELDOUT_PER_CELL, "fit": FIT_PER_CELL}
        self.per_track = {s: per_track(target[s], len(self.indexed[s])) for s in MIXES}
        self.per_stranger = {s: per_track(target[s], len(self.unindexed[s])) for s in MIXES}

    def path(self, *parts):
        return os.path.join("robust", *parts)

    def interferer(self, condition, track, rng, span):
        """(file, offset, track or None for speech) of what goes under a query."""
        other = None
        if condition.name.startswith("speech"):
            source = rng.choice(self.speech)
            _, _, seconds = audio_info(source)
        else:
            pool = self.unindexed[track["split"]] or [t for t in self.tracks if t is not track]
            other = rng.choice(pool)
            source, seconds = self.decoded[other["id"]], other["duration"]
        offset = random_offset(rng, seconds, span)
        return source, offset if offset is not None else 0.0, other

    def excerpt(self, track, condition, length, number, kind, work):
        """One excerpt query; None when the track is too short for it."""
        rng = random.Random(seed_of(track["id"], condition.name, length, number, kind))
        span = condition_seconds_needed(condition, length)
        offset = random_offset(rng, track["duration"], span)
        if offset is None:
            return None
        clip = os.path.join(work, "clip.wav")
        run(["sox", self.decoded[track["id"]], clip, "trim", f"{offset:.6f}", f"{span:.6f}"])
        extension = "wav" if condition.name == "bits8" else "flac"
        name = f"{track['id']}.{kind}.{condition.name}.{length}s.{number}.{extension}"
        path = self.path("queries", name)
        interferer = self.interferer(condition, track, rng, length) if condition.kind == "under" else None
        apply_condition(condition, clip, length, os.path.join(self.out_dir, path), work,
                        seed_of(track["id"], path), interferer and interferer[:2])
        record = {"path": path, "split": track["split"], "kind": kind, "condition": condition.name,
                  "length": float(length),
                  "parts": [part(track, track, 0.0, length, offset, condition.rate)]}
        if interferer and interferer[2] is not None:
            # The music under the query: answering a track that shares its
            # material is no false accept either.
            record["under"] = part(interferer[2], interferer[2], 0.0, length, interferer[1])
        return record

    def splice(self, track, kind, number, work):
        rng = random.Random(seed_of(track["id"], kind, number))
        offset = random_offset(rng, track["duration"], SPLICE_EXCERPT)
        others = [t for t in self.indexed[track["split"]] if t is not track]
        if offset is None or not others:
            return None
        other = rng.choice(others)
        other_offset = random_offset(rng, other["duration"], SPLICE_FOREIGN)
        if other_offset is None:
            return None
        source = self.decoded[track["id"]]
        rate, channels, _ = audio_info(source)
        fmt = ["-r", str(rate), "-c", str(channels), "-b", "16"]

        def cut(name, path, start, seconds):
            clip = os.path.join(work, name)
            run(["sox", path, clip, "trim", f"{start:.6f}", f"{seconds:.6f}"])
            converted = os.path.join(work, "f-" + name)
            run(["sox", clip] + fmt + [converted])
            return converted

        half = SPLICE_EXCERPT / 2
        if kind == "swapped":
            first = cut("a.wav", source, offset + half, half)
            second = cut("b.wav", source, offset, half)
            parts = [part(track, track, 0.0, half, offset + half), part(track, track, half, SPLICE_EXCERPT, offset)]
        else:
            excerpt = cut("a.wav", source, offset, SPLICE_EXCERPT)
            foreign = cut("b.wav", self.decoded[other["id"]], other_offset, SPLICE_FOREIGN)
            total = SPLICE_EXCERPT + SPLICE_FOREIGN
            if kind == "splice-before":
                first, second = foreign, excerpt
                parts = [part(other, other, 0.0, SPLICE_FOREIGN, other_offset),
                         part(track, track, SPLICE_FOREIGN, total, offset)]
            else:
                first, second = excerpt, foreign
                parts = [part(track, track, 0.0, SPLICE_EXCERPT, offset),
                         part(other, other, SPLICE_EXCERPT, total, other_offset)]
        path = self.path("queries", f"{track['id']}.{kind}.clean.{number}.flac")
        run(["sox", first, second, os.path.join(self.out_dir, path)])
        return {"path": path, "split": track["split"], "kind": kind, "condition": "clean",
                "length": parts[-1]["end"], "parts": parts}

    def track_queries(self, track):
        work = tempfile.mkdtemp(prefix=track["id"] + ".robust.")
        try:
            queries = []
            split = track["split"]
            if track["indexed"]:
                for name in CONDITIONS:
                    condition = parse_condition(name)
                    for length in LENGTHS:
                        for number in range(self.per_track[split]):
                            queries.append(self.excerpt(track, condition, length, number, "excerpt", work))
                for kind in SPLICE_KINDS:
                    for number in range(self.per_track[split]):
                        queries.append(self.splice(track, kind, number, work))
            else:
                turn = seed_of(track["id"], "turn") % len(CONDITIONS)
                for length in LENGTHS:
                    for number in range(self.per_stranger[split]):
                        condition = parse_condition(CONDITIONS[turn % len(CONDITIONS)])
                        turn += 1
                        queries.append(self.excerpt(track, condition, length, number, "stranger", work))
            return [q for q in queries if q is not None]
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def mix(self, split, number):
        """One long mix and its truth timeline; None when the part has too few tracks."""
        indexed, unindexed = self.indexed[split], self.unindexed[split]
        if not indexed or not unindexed:
            return None
        rng = random.Random(seed_of("mix", split, number))
        chosen = rng.sample(indexed, min(MIX_TRACKS, len(indexed)))
        changes = list(MIX_CHANGES[:len(chosen)]) + ["clean"] * (len(chosen) - len(MIX_CHANGES))
        rng.shuffle(changes)
        total = MIX_SECONDS / (6 if self.smoke else 1)
        low, high = (x / (6 if self.smoke else 1) for x in MIX_PIECE_SECONDS)
        pieces = []  # (track, condition, offset, seconds)
        for track, change in zip(chosen, changes):
            condition = parse_condition(change)
            seconds = min(rng.uniform(low, high), (track["duration"] - 1.0) / condition.rate)
            offset = random_offset(rng, track["duration"], seconds * condition.rate + 0.05) or 0.0
            pieces.append((track, condition, offset, seconds))
        # Unindexed music before every indexed track and after the last,
        # sharing what is left of the 30 minutes.
        # (Each piece adds its length less one crossfade.)
        fill = total - MIX_CROSSFADE - sum(p[3] - MIX_CROSSFADE for p in pieces)
        weights = [rng.uniform(0.5, 1.5) for _ in range(len(pieces) + 1)]
        clean = parse_condition("clean")
        sequence = []
        for index, weight in enumerate(weights):
            wanted = max(2 * MIX_CROSSFADE + 1, fill * weight / sum(weights))
            while wanted > 2 * MIX_CROSSFADE:
                other = rng.choice(unindexed)
                seconds = min(wanted + MIX_CROSSFADE, other["duration"] - 1.0)
                offset = random_offset(rng, other["duration"], seconds) or 0.0
                sequence.append((other, clean, offset, seconds))
                wanted -= seconds - MIX_CROSSFADE
            if index < len(pieces):
                sequence.append(pieces[index])
        work = tempfile.mkdtemp(prefix=f"mix-{split}{number}.")
        try:
            files, timeline, start = [], [], 0.0
            for index, (track, condition, offset, seconds) in enumerate(sequence):
                clip = os.path.join(work, "clip.wav")
                run(["sox", self.decoded[track["id"]], clip, "trim", f"{offset:.6f}",
                     f"{condition_seconds_needed(condition, seconds):.6f}"])
                changed = os.path.join(work, "changed.flac")
                apply_condition(condition, clip, seconds, changed, work, seed_of(split, number, index))
                piece = os.path.join(work, f"piece{index:03d}.wav")
                run(["sox", changed, "-r", str(MIX_RATE), "-c", "2", "-b", "16", piece])
                _, _, actual = audio_info(piece)
                files.append(piece)
                # Boundaries at the middle of each crossfade, where both play equally loud.
                begin = start + (MIX_CROSSFADE / 2 if index > 0 else 0.0)
                end = start + actual - (MIX_CROSSFADE / 2 if index < len(sequence) - 1 else 0.0)
                entry = part(track, track, begin, end, offset + (begin - start) * condition.rate,
                             condition.rate)
                entry["condition"] = condition.name
                timeline.append(entry)
                start += actual - MIX_CROSSFADE
            name = f"{split}-mix{number}"
            path = self.path("mixes", name + ".flac")
            inputs = []
            for piece in files:
                inputs += ["-i", piece]
            chain, last = [], "0:a"
            for index in range(1, len(files)):
                label = f"x{index}"
                chain.append(f"[{last}][{index}:a]acrossfade=d={MIX_CROSSFADE}:c1=tri:c2=tri[{label}]")
                last = label
            run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + inputs +
                ["-filter_complex", ";".join(chain), "-map", f"[{last}]", "-c:a", "flac",
                 os.path.join(self.out_dir, path)])
            _, _, length = audio_info(os.path.join(self.out_dir, path))
            with open(os.path.join(self.out_dir, self.path("mixes", name + ".timeline.json")), "w") as handle:
                json.dump({"path": path, "seconds": length, "crossfade_seconds": MIX_CROSSFADE,
                           "timeline": timeline}, handle, indent=1)
            return {"path": path, "split": split, "kind": "mix", "condition": "mix",
                    "length": round(length, 6), "parts": timeline}
        finally:
            shutil.rmtree(work, ignore_errors=True)


def build_robust(tracks, decoded, out_dir, jobs, smoke):
    """Writes OUT/robust (see the module's description); returns its query count."""
    robust = os.path.join(out_dir, "robust")
    for folder in ("queries", "mixes"):
        os.makedirs(os.path.join(robust, folder), exist_ok=True)
    work = tempfile.mkdtemp(prefix="brivelstone-robust-")
    try:
        plan = Plan(tracks, decoded, out_dir, make_speech(work), smoke)
        mixes = {s: 1 if smoke else n for s, n in MIXES.items()}
        queries = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            futures = [pool.submit(plan.mix, s, n) for s in mixes for n in range(mixes[s])]
            futures += [pool.submit(plan.track_queries, t) for t in tracks]
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                result = future.result()
                if isinstance(result, list):
                    queries += result
                elif result is not None:
                    queries.append(result)
                print(f"\rbuild-eval-corpus: robust part {done}/{len(futures)}", end="",
                      file=sys.stderr, flush=True)
        print(file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    queries.sort(key=lambda q: q["path"])
    manifest = {"conditions": list(CONDITIONS), "lengths": list(LENGTHS),
                "tracks": [{k: t[k] for k in ("id", "split", "indexed", "reference", "duration")}
                           for t in tracks],
                "queries": queries}
    with open(os.path.join(robust, "manifest.json"), "w") as handle:
        json.dump(manifest, handle, indent=1)
    return len(queries)
