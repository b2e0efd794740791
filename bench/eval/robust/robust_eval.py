# SPDX-License-Identifier: Apache-2.0
"""The robustness evaluation (bench/robust-eval runs it): indexes the corpus's
indexed tracks with the brivelstone program, asks it every query of
OUT/robust/manifest.json, asks both peers the same queries, and prints per
cell (kind, condition, length) and part (held-out, fit) the share accepted
and correct and the false accepts of each; then the splices and the mixes.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import peers
import scoring
from scoring import Part

# Tracks a query's material is shared with: the peer aligns a stretch of its
# source with them below this bit error rate (far below chance, 0.5).
SHARED_MATERIAL_BER = 0.2
SHARED_WINDOW_ITEMS = 80  # about 10 s
# ... or the landmark peer gives a 10 s window of it this many votes in one
# placement (chance gives a median of 3 and 6 at the 90th percentile here).
SHARED_MATERIAL_VOTES = 20
# fpcalc's alignment needs at least this overlap to count (about 7.4 s, or
# all of a shorter query).
FPCALC_GAP = 0.005
LANDMARK_GAP = 1.0
# Long recordings: the peers answer 10 s windows, 5 s apart, merged into segments.
WINDOW_SECONDS = 10.0
WINDOW_HOP = 5.0
IDENTIFY_BATCH = 400
# The program's messages on standard error begin with its name.
PROGRAM_PREFIX = "brivelstone: "
SYSTEMS = ("ours", "fpcalc", "landmark")


def log(text):
    print(f"robust-eval: {text}", file=sys.stderr, flush=True)


class Corpus:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        with open(os.path.join(self.root, "robust", "manifest.json")) as handle:
            manifest = json.load(handle)
        self.tracks = {t["id"]: t for t in manifest["tracks"]}
        self.lengths = manifest["lengths"]
        self.conditions = manifest["conditions"]
        self.queries = manifest["queries"]
        for query in self.queries:
            query["file"] = os.path.join(self.root, query["path"])
            query["parts_"] = [Part.of(p) for p in query["parts"]]

    def reference(self, track_id):
        return os.path.join(self.root, self.tracks[track_id]["reference"])

    def indexed(self):
        return [t for t in self.tracks.values() if t["indexed"]]


# --- ours -------------------------------------------------------------------

def run_cli(command):
    return subprocess.run(command, capture_output=True, text=True)


def build_index(cli, corpus, database, jobs):
    paths = [corpus.reference(t["id"]) for t in corpus.indexed()]
    if not os.path.exists(database):
        result = run_cli([cli, "index", "add", "--format", "json", "-q", "--jobs", str(jobs),
                          database] + paths)
        if result.returncode != 0:
            raise RuntimeError(f"index add failed: {result.stderr.strip()[-400:]}")
    result = run_cli([cli, "index", "list", "--format", "json", database])
    if result.returncode != 0:
        raise RuntimeError(f"index list failed: {result.stderr.strip()[-400:]}")
    by_path = {corpus.reference(t["id"]): t["id"] for t in corpus.indexed()}
    ids = {}
    for line in result.stdout.splitlines():
        record = json.loads(line)
        ids[record["id"]] = by_path.get(os.path.abspath(record["path"]), f"unknown-{record['id']}")
    return ids


def parse_answers(stdout, stderr, files):
    """{file: answer} from identify's JSON lines; a file it refused gets
    {"refused": reason} (its one line on standard error)."""
    answers = {}
    for line in stdout.splitlines():
        if line.strip():
            record = json.loads(line)
            answers[record["path"]] = record
    waiting = set(files) - set(answers)
    for line in stderr.splitlines():
        line = line[len(PROGRAM_PREFIX):] if line.startswith(PROGRAM_PREFIX) else line
        file, _, reason = line.partition(": ")
        if file in waiting:
            answers[file] = {"refused": reason}
            waiting.discard(file)
    for file in files:
        answers.setdefault(file, {"refused": "no answer"})
    return answers


def ours_answers(cli, database, queries, jobs, has_scan):
    answers = {}
    short = [q["file"] for q in queries if q["kind"] != "mix"]
    for start in range(0, len(short), IDENTIFY_BATCH):
        files = short[start:start + IDENTIFY_BATCH]
        result = run_cli([cli, "identify", "--format", "json", "--top", "5", "--jobs", str(jobs),
                          database] + files)
        answers.update(parse_answers(result.stdout, result.stderr, files))
        log(f"ours: {min(start + IDENTIFY_BATCH, len(short))}/{len(short)} queries")
    mixes = [q["file"] for q in queries if q["kind"] == "mix"]

    def long_answer(file):
        if has_scan:
            result = run_cli([cli, "scan", "--format", "json", "-q", database, file])
            segments = []
            for line in result.stdout.splitlines():
                if not line.strip():
                    continue
                record = json.loads(line)
                if isinstance(record.get("segments"), list):
                    segments += record["segments"]
                elif "id" in record or "reference" in record:
                    segments.append(record)
            if result.returncode != 0 and not segments:
                return {"refused": result.stderr.strip()[-300:]}
            return {"path": file, "segments": segments, "matches": []}
        result = run_cli([cli, "identify", "--format", "json", "--top", "20", database, file])
        return parse_answers(result.stdout, result.stderr, [file])[file]

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(jobs, len(mixes) or 1))) as pool:
        for file, answer in zip(mixes, pool.map(long_answer, mixes)):
            answers[file] = answer
    return answers


def cli_has_scan(cli):
    """Whether the program lists a scan command (for long recordings)."""
    listing = run_cli([cli, "--help"]).stdout
    return any(line.split()[:1] == ["scan"] for line in listing.splitlines())


# --- the peers --------------------------------------------------------------

# Set before the worker processes fork, so they share them unpickled.
_REFERENCE_PRINTS = {}
_INDEXED = ()


def _fpcalc_query(args):
    file, kind, items = args
    references = {t: _REFERENCE_PRINTS[t] for t in _INDEXED}
    if kind != "mix":
        return file, peers.fpcalc_detections(items, references)
    return file, fpcalc_windows(items, references)


def fpcalc_windows(items, references):
    size = round(WINDOW_SECONDS / peers.FPCALC_ITEM_SECONDS)
    hop = round(WINDOW_HOP / peers.FPCALC_ITEM_SECONDS)
    windows = []
    for first in range(0, max(1, len(items) - size + 1), hop):
        found = peers.fpcalc_detections(items[first:first + size], references)
        windows.append((first * peers.FPCALC_ITEM_SECONDS, found[:2]))
    return windows


def _shared_windows(track):
    """(first item, last item, {tracks}) for each window of `track` that other
    tracks align with far below chance."""
    items = _REFERENCE_PRINTS[track]
    result = []
    for first in range(0, max(1, len(items) - SHARED_WINDOW_ITEMS + 1), SHARED_WINDOW_ITEMS // 2):
        window = items[first:first + SHARED_WINDOW_ITEMS]
        close = set()
        for other, print_ in _REFERENCE_PRINTS.items():
            if other == track or len(print_) == 0:
                continue
            rates, _ = peers.bit_error_rates(window, print_)
            if rates.min() < SHARED_MATERIAL_BER:
                close.add(other)
        if close:
            result.append((first, first + len(window), close))
    return track, result


def landmark_shared_windows(index, track, prints):
    """(start s, end s, {tracks}) for each 10 s window of `track` whose
    landmarks vote for another track far above chance: a remastered copy or a
    loop two tracks share, which fpcalc's bit error rate may miss."""
    times, hashes = prints
    size = round(WINDOW_SECONDS / peers.LANDMARK_FRAME_SECONDS)
    result = []
    end = int(times.max()) + 1 if len(times) else 0
    for first in range(0, max(1, end - size + 1), size // 2):
        mask = (times >= first) & (times < first + size)
        close = {d.track for d in index.detections(times[mask] - first, hashes[mask])
                 if d.track != track and d.score >= SHARED_MATERIAL_VOTES}
        if close:
            start = first * peers.LANDMARK_FRAME_SECONDS
            result.append((start, start + WINDOW_SECONDS, close))
    return result


def shared_of_part(shared_map, part, landmark_map=None):
    """The tracks sharing material with what `part` plays: fpcalc's windows
    (in its items) and the landmark windows (in seconds) it overlaps."""
    track = part.source_track or part.track
    begin = part.ref_start
    finish = begin + (part.end - part.start) * part.rate
    low, high = begin / peers.FPCALC_ITEM_SECONDS, finish / peers.FPCALC_ITEM_SECONDS
    found = set()
    for first, last, close in shared_map.get(track, ()):
        if first < high and last > low:
            found |= close
    for start, end, close in (landmark_map or {}).get(track, ()):
        if start < finish and end > begin:
            found |= close
    return found


def landmark_windows(index, times, hashes):
    size = round(WINDOW_SECONDS / peers.LANDMARK_FRAME_SECONDS)
    hop = round(WINDOW_HOP / peers.LANDMARK_FRAME_SECONDS)
    end = int(times.max()) + 1 if len(times) else 0
    windows = []
    for first in range(0, max(1, end - size + 1), hop):
        mask = (times >= first) & (times < first + size)
        found = index.detections(times[mask] - first, hashes[mask])
        windows.append((first * peers.LANDMARK_FRAME_SECONDS, found[:2]))
    return windows


# --- what is kept between runs ---------------------------------------------

# Raise when the shared-material map or the fpcalc alignment changes, so kept
# answers are made again.
KEPT_ANSWERS_VERSION = 1
KEPT_DETECTIONS = 24  # per query: far more than any threshold accepts


def kept_digest(files):
    text = "\n".join([str(KEPT_ANSWERS_VERSION)] + [peers.PrintCache.key(f) for f in files])
    return hashlib.sha256(text.encode()).hexdigest()


def load_kept(path, digest):
    if os.path.exists(path):
        with open(path) as handle:
            kept = json.load(handle)
        if kept.get("digest") == digest:
            return kept["entries"]
    return {}


def save_kept(path, digest, entries):
    with open(path + ".tmp", "w") as handle:
        json.dump({"digest": digest, "entries": entries}, handle)
    os.replace(path + ".tmp", path)


def packed(detections):
    return [[d.track, d.score, d.offset] for d in detections[:KEPT_DETECTIONS]]


def unpacked(rows):
    return [scoring.Detection(track, score, offset=offset) for track, score, offset in rows]


def pack_answer(kind, found):
    if kind == "mix":
        return [[start, packed(window)] for start, window in found]
    return packed(found)


def unpack_answer(kind, stored):
    if kind == "mix":
        return [(start, unpacked(window)) for start, window in stored]
    return unpacked(stored)


# --- scoring ----------------------------------------------------------------

def accepted(detections, threshold):
    return [d for d in detections if d.score >= threshold]


def windows_to_segments(windows, threshold):
    pieces = []
    for start, found in windows:
        best = accepted(found[:1], threshold)
        if best:
            d = best[0]
            pieces.append(scoring.Detection(d.track, d.score, offset=d.offset, start=start,
                                            end=start + WINDOW_SECONDS))
    return scoring.merge_windows(pieces, WINDOW_HOP)


def cell_of(query):
    kind = query["kind"]
    if kind in ("excerpt", "stranger"):
        return (kind, query["condition"] if kind == "excerpt" else "any", int(query["length"]))
    return (kind, query["condition"], int(round(query["length"])))


def fit_thresholds(corpus, peer_detections, shared, lengths):
    """Per peer and length class: the least strict threshold with no false
    accept on the fit part's excerpts and strangers."""
    thresholds = {}
    for peer, detections in peer_detections.items():
        wrong = collections.defaultdict(list)
        for query in corpus.queries:
            if query["split"] != "fit" or query["kind"] not in ("excerpt", "stranger"):
                continue
            truth = query["parts_"][0].track
            scores = [d.score for d in detections[query["file"]]
                      if d.track != truth and d.track not in shared[query["file"]]]
            if scores:
                wrong[scoring.length_class(query["length"], lengths)].append(max(scores))
        gap = FPCALC_GAP if peer == "fpcalc" else LANDMARK_GAP
        thresholds[peer] = {c: scoring.fit_threshold(wrong[c], True, gap) for c in lengths}
    return thresholds


def score_query(query, detections, shared):
    parts = query["parts_"]
    if query["kind"] in ("excerpt", "stranger"):
        return scoring.score_single(detections, parts[0], shared)
    if query["kind"] == "mix":
        # A best match of a whole mix says which track, not where: held to its track only.
        detections = [d if d.has_span else scoring.Detection(d.track, d.score) for d in detections]
    return scoring.score_parts(detections, parts, shared)


# --- tables -----------------------------------------------------------------

def percent(part, whole):
    return f"{100.0 * part / whole:5.1f}" if whole else "    -"


def print_single_table(title, cells, systems):
    print(f"\n{title}")
    header = f"{'cell':<34}{'n':>4}"
    for system in systems:
        header += f" | {system + ' ok%':>12} {'FA':>3}"
    header += f" | {'ours refused':>12}"
    print(header)
    print("-" * len(header))
    for cell in sorted(cells, key=cell_order):
        entries = cells[cell]
        line = f"{cell_name(cell):<34}{len(entries['ours']):>4}"
        for system in systems:
            outcomes = entries[system]
            correct = sum(o.correct for o in outcomes)
            indexed = sum(1 for o in outcomes if o.parts_total)
            false = sum(1 for o in outcomes if o.false_accepts)
            line += f" | {percent(correct, indexed):>12} {false:>3}"
        line += f" | {entries['refused']:>12}"
        print(line)


def print_parts_table(title, cells, systems):
    print(f"\n{title}")
    header = f"{'cell':<34}{'n':>4}"
    for system in systems:
        header += f" | {system + ' parts%':>15} {'all%':>5} {'FA':>3} {'ends<=1s':>8} {'<=2.5s':>6}"
    print(header)
    print("-" * len(header))
    for cell in sorted(cells, key=cell_order):
        entries = cells[cell]
        line = f"{cell_name(cell):<34}{len(entries['ours']):>4}"
        for system in systems:
            outcomes = entries[system]
            found = sum(o.parts_found for o in outcomes)
            total = sum(o.parts_total for o in outcomes)
            whole = sum(1 for o in outcomes if o.parts_found == o.parts_total)
            false = sum(o.false_accepts for o in outcomes)
            ends = [e for o in outcomes for e in o.boundary_errors]
            within = percent(sum(e <= scoring.BOUNDARY_TOLERANCE for e in ends), len(ends))
            fading = percent(sum(e <= scoring.CROSSFADE_HALF for e in ends), len(ends))
            line += (f" | {percent(found, total):>15} {percent(whole, len(outcomes)):>5} {false:>3} "
                     f"{within:>8} {fading:>6}")
        print(line)


KIND_ORDER = ("excerpt", "stranger", "splice-before", "splice-after", "swapped", "mix")
CONDITION_ORDER = {}


def cell_order(cell):
    kind, condition, length = cell
    return (KIND_ORDER.index(kind), length, CONDITION_ORDER.get(condition, 99), condition)


def cell_name(cell):
    kind, condition, length = cell
    if kind == "excerpt":
        return f"{length:>2} s {condition}"
    if kind == "stranger":
        return f"{length:>2} s stranger (conditions in turn)"
    if kind == "mix":
        return f"mix {length / 60:.0f} min"
    return f"{kind} ({length} s)"


def main():
    global _REFERENCE_PRINTS, _INDEXED
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", default=os.path.join(os.path.expanduser("~"), ".cache", "brivelstone-eval"))
    parser.add_argument("--cli", required=True)
    parser.add_argument("--index", help="the index file (kept; built when missing)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--only", help="queries whose path contains this text (a quick look)")
    parser.add_argument("--details", help="write one JSON line per query and system here")
    args = parser.parse_args()
    started = time.time()
    corpus = Corpus(args.corpus)
    for order, name in enumerate(corpus.conditions):
        CONDITION_ORDER[name] = order
    queries = [q for q in corpus.queries if not args.only or args.only in q["path"]]
    log(f"{len(corpus.tracks)} tracks, {len(queries)} queries")
    database = args.index or os.path.join(tempfile.gettempdir(), f"robust-eval-{os.getpid()}.db")
    ids = build_index(args.cli, corpus, database, args.jobs)

    def track_of_id(ident):
        return ids.get(ident, f"unknown-{ident}")

    has_scan = cli_has_scan(args.cli)
    log(f"ours: identify{' and scan' if has_scan else ''} ({len(ids)} tracks indexed)")
    answers = ours_answers(args.cli, database, queries, args.jobs, has_scan)
    log(f"ours answered in {time.time() - started:.0f} s")

    # fpcalc's prints of every track: the peer's references and the source of
    # the shared-material map. Both peers' prints are kept beside the corpus.
    def fpcalc_all(files):
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as threads:
            return dict(zip(files, threads.map(lambda f: (peers.fpcalc_items(f),), files)))

    tracks = list(corpus.tracks)
    fpcalc_cache = peers.PrintCache(os.path.join(corpus.root, "robust", "fpcalc-prints.npz"))
    references = peers.cached_prints(fpcalc_cache, [corpus.reference(t) for t in tracks], fpcalc_all)
    _REFERENCE_PRINTS = {t: references[corpus.reference(t)][0].astype(np.uint32) for t in tracks}
    _INDEXED = tuple(t["id"] for t in corpus.indexed())
    context = multiprocessing.get_context("fork")
    reference_files = [corpus.reference(t) for t in tracks]
    digest = kept_digest(reference_files)
    shared_path = os.path.join(corpus.root, "robust", "shared-material.json")
    kept_map = load_kept(shared_path, digest)
    if set(kept_map) != set(tracks):
        with context.Pool(args.jobs) as pool:
            shared_map = dict(pool.map(_shared_windows, tracks))
        save_kept(shared_path, digest, {t: [[a, b, sorted(c)] for a, b, c in v] for t, v in shared_map.items()})
    else:
        shared_map = {t: [(a, b, set(c)) for a, b, c in v] for t, v in kept_map.items()}
    log(f"shared-material map: {sum(len(v) for v in shared_map.values())} windows shared "
        f"({time.time() - started:.0f} s)")
    landmark_cache = peers.PrintCache(os.path.join(corpus.root, "robust", "landmark-prints.npz"))
    reference_prints = peers.cached_prints(landmark_cache, reference_files,
                                           lambda missing: peers.landmark_prints(missing, args.jobs))
    index = peers.LandmarkIndex({t: reference_prints[corpus.reference(t)] for t in _INDEXED})
    landmark_map = {t: landmark_shared_windows(index, t, reference_prints[corpus.reference(t)])
                    for t in tracks}
    log(f"shared material by landmarks: {sum(len(v) for v in landmark_map.values())} windows")
    shared = {}
    for query in queries:
        found = set()
        under = [Part.of(query["under"])] if "under" in query else []
        for part in query["parts_"] + under:
            found |= shared_of_part(shared_map, part, landmark_map)
        found |= {p.track for p in under if p.track}
        shared[query["file"]] = found - {p.track for p in query["parts_"] if p.track}

    detections = {"ours": {}}
    refused = {}
    for query in queries:
        answer = answers[query["file"]]
        if "refused" in answer:
            refused[query["file"]] = answer["refused"]
            detections["ours"][query["file"]] = []
        else:
            if query["kind"] in ("excerpt", "stranger"):
                found = scoring.detections_of_single(answer, track_of_id)
            else:
                found = scoring.detections_of_answer(answer, track_of_id, prefer_segments=True)
            detections["ours"][query["file"]] = found
    segments_seen = any(scoring.has_segments(a) for a in answers.values() if "refused" not in a)

    systems = ["ours"]
    raw = {}
    if not args.no_peers:
        systems += ["fpcalc", "landmark"]
        query_items = peers.cached_prints(fpcalc_cache, [q["file"] for q in queries], fpcalc_all)
        log(f"fpcalc printed the queries ({time.time() - started:.0f} s)")
        answers_path = os.path.join(corpus.root, "robust", "fpcalc-answers.json")
        kept = load_kept(answers_path, digest)
        kinds = {q["file"]: q["kind"] for q in queries}
        fp = {}
        for query in queries:
            stored = kept.get(peers.PrintCache.key(query["file"]))
            if stored is not None:
                fp[query["file"]] = unpack_answer(query["kind"], stored)
        work = [(q["file"], q["kind"], query_items[q["file"]][0].astype(np.uint32))
                for q in queries if q["file"] not in fp]
        with context.Pool(args.jobs) as pool:
            for done, (file, found) in enumerate(pool.imap_unordered(_fpcalc_query, work, chunksize=8), 1):
                fp[file] = found
                kept[peers.PrintCache.key(file)] = pack_answer(kinds[file], found)
                if done % 500 == 0:
                    log(f"fpcalc: {done}/{len(work)}")
        if work:
            save_kept(answers_path, digest, kept)
        # The kept answers are cut to their best; so are new ones, alike.
        fp = {f: unpack_answer(kinds[f], pack_answer(kinds[f], v)) for f, v in fp.items()}
        log(f"fpcalc answered ({time.time() - started:.0f} s)")
        files = [corpus.reference(t) for t in _INDEXED] + [q["file"] for q in queries]
        prints = peers.cached_prints(landmark_cache, files, lambda missing: peers.landmark_prints(missing, args.jobs))
        lm = {}
        for query in queries:
            times, hashes = prints[query["file"]]
            lm[query["file"]] = (landmark_windows(index, times, hashes) if query["kind"] == "mix"
                                 else index.detections(times, hashes))
        log(f"landmarks answered ({time.time() - started:.0f} s)")
        raw = {"fpcalc": fp, "landmark": lm}
        thresholds = fit_thresholds(corpus, raw, shared, corpus.lengths)
        for peer in raw:
            detections[peer] = {}
            for query in queries:
                found = raw[peer][query["file"]]
                if query["kind"] == "mix":
                    threshold = thresholds[peer][scoring.length_class(WINDOW_SECONDS, corpus.lengths)]
                    detections[peer][query["file"]] = windows_to_segments(found, threshold)
                else:
                    threshold = thresholds[peer][scoring.length_class(query["length"], corpus.lengths)]
                    detections[peer][query["file"]] = accepted(found, threshold)

    tables = {split: collections.defaultdict(lambda: collections.defaultdict(list)) for split in ("heldout", "fit")}
    details = []
    for query in queries:
        entry = tables[query["split"]][cell_of(query)]
        entry.setdefault("refused", 0)
        if query["file"] in refused:
            entry["refused"] += 1
        for system in systems:
            found = detections[system][query["file"]]
            outcome = score_query(query, found, shared[query["file"]])
            entry[system].append(outcome)
            details.append({"path": query["path"], "system": system, "split": query["split"],
                            "cell": cell_name(cell_of(query)), "correct": outcome.correct,
                            "false_accepts": outcome.false_accepts,
                            "parts_found": outcome.parts_found, "parts_total": outcome.parts_total,
                            "refused": refused.get(query["file"]) if system == "ours" else None,
                            "answer": [vars(d) for d in found[:5]]})
            if system in raw and query["kind"] in ("excerpt", "stranger"):
                # The peer's scores before its threshold, for studying it.
                scores = raw[system][query["file"]]
                truth = query["parts_"][0].track
                details[-1]["truth_score"] = max((d.score for d in scores if d.track == truth), default=None)
                details[-1]["best_unrelated_score"] = max(
                    (d.score for d in scores if d.track != truth and d.track not in shared[query["file"]]),
                    default=None)

    print("ok%: accepted and correct (the first accepted answer is the query's track); FA: queries "
          "with an accepted answer of a track\nthey do not hold (tracks sharing the query's "
          "material are not counted, see bench/README); refused: ours answered with an\nerror "
          "(e.g. too short), counted as not found. Splices and mixes: parts%: indexed parts "
          "found (track and placement),\nall%: queries with every part found, FA: false "
          "detections, ends<=1s: segment ends within 1 s of the truth\n(in a mix: the middle of "
          "the crossfade), <=2.5s: within 2.5 s of it (in a mix: inside the 5 s crossfade).")
    print(f"ours: {'segments' if segments_seen else 'best matches only (the answers have no segments)'}"
          f" for splices and mixes{', scan for the mixes' if has_scan else ', identify for the mixes'}")
    if not args.no_peers:
        for peer in ("fpcalc", "landmark"):
            fitted = ", ".join(f"{c} s: {abs(t):.3f}" if peer == "fpcalc" else f"{c} s: {t:.0f}"
                               for c, t in thresholds[peer].items())
            print(f"{peer} threshold fitted on the fit part ({'bit error rate <=' if peer == 'fpcalc' else 'votes >='}): {fitted}")
    for split, label in (("heldout", "HELD-OUT part (targets apply here)"), ("fit", "FIT part")):
        cells = tables[split]
        singles = {c: v for c, v in cells.items() if c[0] in ("excerpt", "stranger")}
        multi = {c: v for c, v in cells.items() if c[0] not in ("excerpt", "stranger")}
        print_single_table(label + ": excerpts and strangers", singles, systems)
        if multi:
            print_parts_table(label + ": splices and mixes", multi, systems)
    if args.details:
        with open(args.details, "w") as handle:
            for record in details:
                handle.write(json.dumps(record) + "\n")
    log(f"done in {time.time() - started:.0f} s")
    if not args.index:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(database + suffix):
                os.remove(database + suffix)
