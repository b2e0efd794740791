# SPDX-License-Identifier: Apache-2.0
"""The two peers of the robustness evaluation, each answering with the
Detection list of scoring.py:
  fpcalc -raw: every query aligned with every reference at every offset where
      it lies wholly inside it (or, shorter references, where they overlap by
      at least the shorter of the two); the bit error rate scores an offset
  landmarks (the npm package stream-audio-fingerprint, run by landmark.js):
      votes of matching hashes by track and time-offset difference
Both give, per track, their best offset and the best one at least
SECOND_PLACEMENT_SECONDS away from it (two halves of one track swapped hold
two placements); the caller's threshold decides which are accepted.
"""
import json
import os
import subprocess
import threading

import numpy as np

from scoring import Detection

FPCALC_ITEM_SECONDS = 1365.0 / 11025.0
LANDMARK_FRAME_SECONDS = 256.0 / 22050.0
SECOND_PLACEMENT_SECONDS = 3.0
HERE = os.path.dirname(os.path.abspath(__file__))

_POPCOUNT = np.array([bin(i).count("1") for i in range(256)], dtype=np.uint8)


def fpcalc_items(path, fpcalc="fpcalc"):
    """fpcalc's raw items of a file (it may exit non-zero after a decoding
    warning yet print them: the printed line decides)."""
    result = subprocess.run([fpcalc, "-raw", "-length", "0", path], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("FINGERPRINT="):
            text = line[len("FINGERPRINT="):]
            if text:
                return np.array([int(v) for v in text.split(",")], dtype=np.uint32)
    raise RuntimeError(f"fpcalc gave no fingerprint for {path}: {result.stderr.strip()[-300:]}")


def bit_error_rates(query, reference):
    """Bit error rate of `query` at every shift where it lies wholly inside
    `reference` (shift = the reference item under the query's first); a
    reference shorter than the query is slid under it instead. Returns
    (rates, shift of rates[0])."""
    if len(query) > len(reference):
        # rates[s]: the reference under the query's item s, i.e. the query's
        # start at -s in the reference.
        rates, _ = bit_error_rates(reference, query)
        return rates[::-1], -(len(rates) - 1)
    windows = np.lib.stride_tricks.sliding_window_view(reference, len(query))
    xor = np.bitwise_xor(windows, query[None, :])
    bits = _POPCOUNT[xor.view(np.uint8)].reshape(xor.shape[0], -1).sum(axis=1, dtype=np.int64)
    return bits / (32.0 * len(query)), 0


def _two_best(scores, better_low, separation):
    """Indices of the best score and of the best one `separation` or more away."""
    order = np.argmin(scores) if better_low else np.argmax(scores)
    best = [int(order)]
    masked = scores.astype(float).copy()
    low, high = max(0, best[0] - separation + 1), best[0] + separation
    masked[low:high] = np.inf if better_low else -np.inf
    if np.isfinite(masked).any():
        best.append(int(np.argmin(masked) if better_low else np.argmax(masked)))
    return best


def fpcalc_detections(query, references):
    """Per reference its two best placements, as Detections with score = -BER
    (higher is better), sorted best first."""
    separation = max(1, round(SECOND_PLACEMENT_SECONDS / FPCALC_ITEM_SECONDS))
    found = []
    for track, items in references.items():
        if len(query) == 0 or len(items) == 0:
            continue
        rates, first = bit_error_rates(query, items)
        for index in _two_best(rates, True, separation):
            found.append(Detection(track, -float(rates[index]),
                                   offset=(first + index) * FPCALC_ITEM_SECONDS))
    found.sort(key=lambda d: -d.score)
    return found


def landmark_prints(paths, jobs):
    """{path: (times, hashes)} from landmark.js, `jobs` node processes at once."""
    if not os.path.isdir(os.path.join(HERE, "node_modules", "stream-audio-fingerprint")):
        raise RuntimeError("the landmark peer is not installed: run "
                           f"'npm ci --ignore-scripts' in {HERE}")
    paths = list(paths)
    chunks = [paths[i::jobs] for i in range(jobs)]
    processes = []
    for chunk in chunks:
        if not chunk:
            continue
        process = subprocess.Popen(["node", os.path.join(HERE, "landmark.js")], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        processes.append((process, chunk))
    results = {}

    def feed(process, chunk):
        process.stdin.write("\n".join(chunk) + "\n")
        process.stdin.close()

    def drain(process):
        for line in process.stdout:
            record = json.loads(line)
            if "error" in record:
                raise RuntimeError(f"landmark peer: {record['path']}: {record['error']}")
            results[record["path"]] = (np.array(record["t"], dtype=np.int64),
                                       np.array(record["h"], dtype=np.int64))

    threads = []
    for process, chunk in processes:
        threads.append(threading.Thread(target=feed, args=(process, chunk)))
        threads.append(threading.Thread(target=drain, args=(process,)))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for process, _ in processes:
        if process.wait() != 0:
            raise RuntimeError("landmark.js failed")
    missing = [p for p in paths if p not in results]
    if missing:
        raise RuntimeError(f"landmark peer: no answer for {len(missing)} files, e.g. {missing[0]}")
    return results


class LandmarkIndex:
    """Every reference's hashes, sorted, for voting."""

    def __init__(self, prints):
        self.tracks = list(prints)
        hashes, times, owners = [], [], []
        for number, track in enumerate(self.tracks):
            t, h = prints[track]
            hashes.append(h)
            times.append(t)
            owners.append(np.full(len(h), number, dtype=np.int64))
        hashes = np.concatenate(hashes) if hashes else np.zeros(0, np.int64)
        order = np.argsort(hashes, kind="stable")
        self.hashes = hashes[order]
        self.times = np.concatenate(times)[order]
        self.owners = np.concatenate(owners)[order]

    def detections(self, times, hashes):
        """Per track its two best time-offset differences by votes (each bin
        with its two neighbours, so a frame of jitter still counts)."""
        if len(hashes) == 0:
            return []
        low = np.searchsorted(self.hashes, hashes, side="left")
        high = np.searchsorted(self.hashes, hashes, side="right")
        counts = high - low
        if counts.sum() == 0:
            return []
        query_index = np.repeat(np.arange(len(hashes)), counts)
        starts = np.repeat(low - np.cumsum(counts) + counts, counts)
        posting = starts + np.arange(counts.sum())
        difference = self.times[posting] - times[query_index]
        owner = self.owners[posting]
        span = 1 << 24
        keys = owner * span + (difference + span // 2)
        unique, votes = np.unique(keys, return_counts=True)
        smoothed = votes.copy()
        for step in (-1, 1):
            where = np.searchsorted(unique, unique + step)
            hit = (where < len(unique)) & (unique[np.minimum(where, len(unique) - 1)] == unique + step)
            smoothed[hit] += votes[where[hit]]
        owners = unique // span
        found = []
        separation = max(1, round(SECOND_PLACEMENT_SECONDS / LANDMARK_FRAME_SECONDS))
        for number in np.unique(owners):
            mine = owners == number
            offsets = unique[mine] % span - span // 2
            scores = smoothed[mine]
            # Ties of the smoothed votes go to the bin with more votes of its own.
            rank = scores * (int(votes.max()) + 1) + votes[mine]
            best = int(np.argmax(rank))
            picks = [best]
            far = np.abs(offsets - offsets[best]) >= separation
            if far.any():
                picks.append(int(np.flatnonzero(far)[np.argmax(rank[far])]))
            for pick in picks:
                found.append(Detection(self.tracks[number], float(scores[pick]),
                                       offset=float(offsets[pick]) * LANDMARK_FRAME_SECONDS))
        found.sort(key=lambda d: -d.score)
        return found


class PrintCache:
    """The peers' prints of files, kept between runs in one .npz file (no
    pickles): each entry is a tuple of integer arrays, keyed by the file's
    path, size and modification time, so a changed file is printed again."""

    def __init__(self, path):
        self.path = path
        self.entries = {}
        if path and os.path.exists(path):
            with np.load(path, allow_pickle=False) as stored:
                keys = json.loads(str(stored["keys"]))
                width = int(stored["width"])
                for component in range(width):
                    lengths = stored[f"lengths{component}"]
                    data = stored[f"data{component}"]
                    ends = np.cumsum(lengths)
                    for key, end, length in zip(keys, ends, lengths):
                        self.entries.setdefault(key, []).append(data[end - length:end])
            self.entries = {k: tuple(v) for k, v in self.entries.items()}

    @staticmethod
    def key(file):
        status = os.stat(file)
        return f"{os.path.abspath(file)}|{status.st_size}|{status.st_mtime_ns}"

    def get(self, file):
        return self.entries.get(self.key(file))

    def put(self, file, arrays):
        self.entries[self.key(file)] = tuple(np.asarray(a, dtype=np.int64) for a in arrays)

    def save(self):
        if not self.path or not self.entries:
            return
        keys = sorted(self.entries)
        width = len(self.entries[keys[0]])
        columns = {"keys": np.array(json.dumps(keys)), "width": np.array(width)}
        for component in range(width):
            parts = [self.entries[k][component] for k in keys]
            columns[f"lengths{component}"] = np.array([len(p) for p in parts], dtype=np.int64)
            columns[f"data{component}"] = np.concatenate(parts) if parts else np.zeros(0, np.int64)
        temporary = self.path + ".tmp.npz"
        np.savez(temporary, **columns)
        os.replace(temporary, self.path)


def cached_prints(cache, files, compute):
    """{file: arrays} for `files`, computing (compute(list) -> {file: arrays})
    only those the cache lacks."""
    missing = [f for f in files if cache.get(f) is None]
    if missing:
        for file, arrays in compute(missing).items():
            cache.put(file, arrays)
        cache.save()
    return {f: cache.get(f) for f in files}
