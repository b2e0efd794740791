# SPDX-License-Identifier: Apache-2.0
# The robustness evaluation's own pieces (bench/eval/robust): condition names,
# the scoring of answers against a query's parts, and the peers' alignment and
# votes. A fault here would make its figures wrong without any sign.
import os
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "eval", "robust"))

import conditions  # noqa: E402
import peers  # noqa: E402
import scoring  # noqa: E402
from scoring import Detection, Part  # noqa: E402


@pytest.mark.parametrize("name, kind, value, rate", [
    ("clean", "clean", 0, 1.0),
    ("amr-nb", "codec", 0, 1.0),
    ("telephone", "effect", 0, 1.0),
    ("white-snr0", "noise", 0, 1.0),
    ("pink-snr10", "noise", 10, 1.0),
    ("music-under10", "under", 10, 1.0),
    ("speed+3", "speed", 3, 1.03),
    ("speed-3", "speed", -3, 0.97),
    ("tempo-5", "tempo", -5, 0.95),
    ("pitch+100", "pitch", 100, 1.0),
    ("pitch-50", "pitch", -50, 1.0),
])
def test_condition_names_carry_their_parameters(name, kind, value, rate):
    condition = conditions.parse_condition(name)
    assert (condition.kind, condition.value) == (kind, value)
    assert condition.rate == pytest.approx(rate)
    assert conditions.condition_seconds_needed(condition, 10) >= 10 * rate


@pytest.mark.parametrize("name", ["", "noise", "speed3", "speed+0", "speed+60", "white-snr+10",
                                  "pitch", "clean2", "tempo+x"])
def test_unknown_or_malformed_condition_names_are_refused(name):
    with pytest.raises(ValueError):
        conditions.parse_condition(name)


def test_every_listed_condition_parses_once():
    assert len(set(conditions.CONDITIONS)) == len(conditions.CONDITIONS)
    for name in conditions.CONDITIONS:
        assert conditions.parse_condition(name).name == name


# A 15 s splice: 5 s of track B (from 30 s), then 10 s of track A (from 100 s).
SPLICE = [Part("B", 0.0, 5.0, 30.0), Part("A", 5.0, 15.0, 100.0)]


@pytest.mark.parametrize("detection, part, expected", [
    # segments: track, span and placement
    (Detection("A", start=5.2, end=14.8, ref_start=100.2), SPLICE[1], True),
    (Detection("A", start=5.2, end=14.8, ref_start=104.0), SPLICE[1], False),  # misplaced
    (Detection("B", start=5.2, end=14.8, ref_start=100.2), SPLICE[1], False),  # wrong track
    (Detection("A", start=0.0, end=5.0, ref_start=95.0), SPLICE[1], False),  # other stretch
    (Detection("A", start=5.0, end=7.0, ref_start=100.0), SPLICE[1], False),  # too little of it
    (Detection("A", start=5.0, end=15.0), SPLICE[1], True),  # no placement given
    # best matches: the query's start in the track
    (Detection("A", offset=95.0), SPLICE[1], True),
    (Detection("A", offset=96.4), SPLICE[1], True),
    (Detection("A", offset=97.0), SPLICE[1], False),
    (Detection("B", offset=30.0), SPLICE[0], True),
    # a part not indexed is never found
    (Detection("A", offset=95.0), Part(None, 5.0, 15.0, 100.0), False),
])
def test_a_detection_covers_a_part_only_where_it_places_its_track(detection, part, expected):
    assert scoring.covers(detection, part) is expected


def test_placement_follows_the_rate_of_a_sped_up_part():
    part = Part("A", 0.0, 20.0, 50.0, rate=1.03)
    # 10 s into the query lies 10.3 s into the excerpt.
    assert scoring.covers(Detection("A", start=10.0, end=20.0, ref_start=60.3), part)
    assert not scoring.covers(Detection("A", start=10.0, end=20.0, ref_start=57.0), part)


@pytest.mark.parametrize("detections, shared, correct, false", [
    ([Detection("A")], set(), True, 0),
    ([Detection("A"), Detection("C")], set(), True, 1),
    ([Detection("C"), Detection("A")], set(), False, 1),
    ([Detection("C")], {"C"}, False, 0),  # shares the query's material: not a false accept
    ([], set(), False, 0),
])
def test_single_part_queries_score_the_first_answer(detections, shared, correct, false):
    outcome = scoring.score_single(detections, Part("A", 0.0, 10.0, 12.0), shared)
    assert (outcome.correct, outcome.false_accepts) == (correct, false)


def test_a_stranger_is_only_ever_a_false_accept():
    stranger = Part(None, 0.0, 10.0, 3.0, source_track="S")
    assert scoring.score_single([], stranger, set()).false_accepts == 0
    outcome = scoring.score_single([Detection("A")], stranger, set())
    assert (outcome.correct, outcome.false_accepts, outcome.parts_total) == (False, 1, 0)


def test_segments_find_both_parts_of_a_splice_and_measure_the_boundary():
    found = [Detection("B", start=0.0, end=5.4, ref_start=30.0),
             Detection("A", start=5.4, end=15.0, ref_start=100.4)]
    outcome = scoring.score_parts(found, SPLICE, set())
    assert (outcome.parts_found, outcome.parts_total, outcome.false_accepts) == (2, 2, 0)
    assert outcome.correct
    # The inner boundary only (the query's own ends are not a boundary).
    assert outcome.boundary_errors == pytest.approx([0.4, 0.4])


def test_a_best_match_finds_one_part_of_a_splice():
    outcome = scoring.score_parts([Detection("A", offset=95.0)], SPLICE, set())
    assert (outcome.parts_found, outcome.correct, outcome.false_accepts) == (1, False, 0)
    assert outcome.boundary_errors == []


def test_swapped_halves_need_two_placements_of_one_track():
    swapped = [Part("A", 0.0, 5.0, 105.0), Part("A", 5.0, 10.0, 100.0)]
    one = scoring.score_parts([Detection("A", offset=105.0)], swapped, set())
    both = scoring.score_parts([Detection("A", offset=105.0), Detection("A", offset=95.0)], swapped, set())
    assert (one.parts_found, both.parts_found) == (1, 2)


def test_segments_over_unindexed_music_are_false_accepts():
    mix = [Part("A", 0.0, 60.0, 10.0), Part(None, 60.0, 120.0, 0.0, source_track="S"),
           Part("B", 120.0, 180.0, 40.0)]
    found = [Detection("A", start=0.0, end=60.5, ref_start=10.0),
             Detection("A", start=70.0, end=110.0, ref_start=80.0),  # its track, wrong stretch
             Detection("C", start=80.0, end=90.0, ref_start=5.0),  # a track the mix lacks
             Detection("B", start=119.0, end=180.0, ref_start=39.0)]
    outcome = scoring.score_parts(found, mix, set())
    assert (outcome.parts_found, outcome.false_accepts) == (2, 2)
    assert outcome.false_seconds == pytest.approx(50.0)
    assert sorted(outcome.boundary_errors) == pytest.approx([0.5, 1.0])


def test_windows_of_one_placement_merge_into_one_segment():
    windows = [Detection("A", 0.9, offset=20.0, start=0.0, end=10.0),
               Detection("A", 0.8, offset=25.1, start=5.0, end=15.0),
               Detection("A", 0.9, offset=80.0, start=10.0, end=20.0),  # jumps: a new segment
               Detection("B", 0.7, offset=3.0, start=15.0, end=25.0)]
    merged = scoring.merge_windows(windows, hop=5.0)
    assert [(d.track, d.start, d.end, d.ref_start) for d in merged] == [
        ("A", 0.0, 15.0, 20.0), ("A", 10.0, 20.0, 80.0), ("B", 15.0, 25.0, 3.0)]


def test_answers_give_segments_when_they_have_them():
    tracks = {7: "A", 9: "B"}
    answer = {"matches": [{"id": 7, "offset_seconds": 12.5, "confidence": 0.9}],
              "segments": [{"query_start_seconds": 0.0, "query_end_seconds": 5.0,
                            "reference": {"id": 9, "start_seconds": 30.0}, "confidence": 0.8},
                           {"query_start": 5.0, "query_end": 15.0, "id": 7,
                            "reference_start_seconds": 100.0}]}
    segments = scoring.detections_of_answer(answer, tracks.get, prefer_segments=True)
    assert [(d.track, d.start, d.end, d.ref_start) for d in segments] == [
        ("B", 0.0, 5.0, 30.0), ("A", 5.0, 15.0, 100.0)]
    best = scoring.detections_of_answer(answer, tracks.get, prefer_segments=False)
    assert [(d.track, d.offset, d.has_span) for d in best] == [("A", 12.5, False)]
    without = scoring.detections_of_answer({"matches": answer["matches"]}, tracks.get, True)
    assert [(d.track, d.offset) for d in without] == [("A", 12.5)]
    with pytest.raises(ValueError):
        scoring.detections_of_answer({"segments": [{"id": 7}]}, tracks.get, True)


def test_thresholds_sit_beyond_the_worst_unrelated_score():
    assert scoring.fit_threshold([10, 14, 12], True, 1) == 15
    assert scoring.fit_threshold([0.4, 0.31], False, 0.01) == pytest.approx(0.30)
    assert scoring.length_class(15, [3, 5, 10, 20]) == 10
    assert scoring.length_class(20, [3, 5, 10, 20]) == 20
    assert scoring.length_class(2.9, [3, 5, 10, 20]) == 3


def test_bit_error_rate_is_taken_at_every_shift_with_the_shift_of_the_query_start():
    rng = np.random.default_rng(5)
    reference = rng.integers(0, 2**32, 200, dtype=np.uint32)
    query = reference[70:110].copy()
    query[::4] ^= np.uint32(0xFF)  # 8 of 32 bits wrong in a quarter of the items
    rates, first = peers.bit_error_rates(query, reference)
    assert (first, len(rates)) == (0, 161)
    assert int(np.argmin(rates)) == 70
    assert rates[70] == pytest.approx(0.25 * 8 / 32)
    assert rates.mean() == pytest.approx(0.5, abs=0.02)
    # A reference shorter than the query: the query's start lies before it.
    rates, first = peers.bit_error_rates(reference, query)
    assert first + int(np.argmin(rates)) == -70


def test_fpcalc_detections_give_each_track_two_placements_best_first():
    rng = np.random.default_rng(9)
    track = rng.integers(0, 2**32, 400, dtype=np.uint32)
    other = rng.integers(0, 2**32, 400, dtype=np.uint32)
    query = np.concatenate([track[200:240], track[100:140]])  # halves swapped
    found = peers.fpcalc_detections(query, {"A": track, "B": other})
    assert [d.track for d in found[:2]] == ["A", "A"]
    offsets = sorted(round(d.offset / peers.FPCALC_ITEM_SECONDS) for d in found[:2])
    assert offsets == [60, 200]  # the second half's start, 40 items back; the first's
    assert found[0].score > found[-1].score


def test_landmark_votes_count_matching_hashes_at_one_time_difference():
    index = peers.LandmarkIndex({
        "A": (np.array([10, 20, 30, 40, 50]), np.array([1, 2, 3, 4, 5])),
        "B": (np.array([5, 6, 7]), np.array([1, 2, 9])),
    })
    # Hashes 2, 3 and 4 of A, 8 frames earlier; 5 one frame off (jitter).
    found = index.detections(np.array([12, 22, 32, 43]), np.array([2, 3, 4, 5]))
    assert found[0].track == "A"
    assert found[0].score == 4
    assert found[0].offset == pytest.approx(8 * peers.LANDMARK_FRAME_SECONDS)
    assert {d.track for d in found} == {"A", "B"}
    assert index.detections(np.array([1]), np.array([77])) == []


def test_fragments_of_one_placement_find_a_part_between_them():
    part = Part("A", 0.0, 60.0, 10.0)
    fragments = [Detection("A", start=0.0, end=20.0, ref_start=10.0),
                 Detection("A", start=25.0, end=45.0, ref_start=35.0)]
    assert scoring.score_parts(fragments, [part], set()).parts_found == 1
    assert scoring.score_parts(fragments[:1], [part], set()).parts_found == 0
    misplaced = [fragments[0], Detection("A", start=25.0, end=45.0, ref_start=80.0)]
    assert scoring.score_parts(misplaced, [part], set()).parts_found == 0


def test_identify_output_gives_each_query_its_answer_or_its_refusal():
    import robust_eval

    stdout = '{"path": "/q/a.flac", "matches": []}\n{"path": "/q/b: c.flac", "matches": [{"id": 3}]}\n'
    stderr = ("brivelstone: /q/d.flac: too short: matching needs 8.1 s of audio\n"
              "brivelstone: /q/a.flac: a line about a query that was answered\n")
    answers = robust_eval.parse_answers(stdout, stderr, ["/q/a.flac", "/q/b: c.flac", "/q/d.flac", "/q/e.flac"])
    assert answers["/q/a.flac"] == {"path": "/q/a.flac", "matches": []}
    assert answers["/q/b: c.flac"]["matches"] == [{"id": 3}]
    assert answers["/q/d.flac"] == {"refused": "too short: matching needs 8.1 s of audio"}
    assert answers["/q/e.flac"] == {"refused": "no answer"}


def test_the_print_cache_keeps_prints_until_their_file_changes(tmp_path):
    audio = tmp_path / "a.flac"
    audio.write_bytes(b"one")
    store = str(tmp_path / "prints.npz")
    calls = []

    def compute(files):
        calls.append(list(files))
        return {f: (np.array([len(calls), 2**32 - 1]), np.array([7])) for f in files}

    cache = peers.PrintCache(store)
    first = peers.cached_prints(cache, [str(audio)], compute)
    again = peers.cached_prints(peers.PrintCache(store), [str(audio)], compute)
    assert len(calls) == 1
    assert [a.tolist() for a in again[str(audio)]] == [[1, 2**32 - 1], [7]]
    assert [a.tolist() for a in first[str(audio)]] == [[1, 2**32 - 1], [7]]
    audio.write_bytes(b"changed")
    changed = peers.cached_prints(peers.PrintCache(store), [str(audio)], compute)
    assert len(calls) == 2 and changed[str(audio)][0].tolist() == [2, 2**32 - 1]


def test_a_query_of_one_recording_is_answered_by_its_matches_then_its_longest_segments():
    tracks = {1: "A", 2: "B"}
    answer = {"matches": [{"id": 2, "offset_seconds": 4.0}],
              "segments": [{"id": 1, "query_start_seconds": 0.0, "query_end_seconds": 2.0},
                           {"id": 2, "query_start_seconds": 2.0, "query_end_seconds": 9.0}]}
    assert [d.track for d in scoring.detections_of_single(answer, tracks.get)] == ["B", "B", "A"]
    answer["matches"] = []
    found = scoring.detections_of_single(answer, tracks.get)
    assert [d.track for d in found] == ["B", "A"]
    # The segment of another track counts against it as a false accept.
    outcome = scoring.score_single(found, Part("B", 0.0, 9.0, 4.0), set())
    assert (outcome.correct, outcome.false_accepts) == (True, 1)


def test_kept_answers_come_back_as_they_were_and_only_for_the_same_references(tmp_path):
    import robust_eval

    single = [Detection("A", -0.1, offset=3.5), Detection("B", -0.3, offset=-1.0)]
    windows = [(0.0, single), (5.0, [])]
    for kind, found in (("excerpt", single), ("mix", windows)):
        back = robust_eval.unpack_answer(kind, robust_eval.pack_answer(kind, found))
        assert repr(back) == repr(found)
    path = str(tmp_path / "kept.json")
    robust_eval.save_kept(path, "digest-1", {"q": robust_eval.pack_answer("excerpt", single)})
    assert robust_eval.load_kept(path, "digest-1") == {"q": [["A", -0.1, 3.5], ["B", -0.3, -1.0]]}
    assert robust_eval.load_kept(path, "digest-2") == {}
    assert robust_eval.load_kept(str(tmp_path / "none.json"), "digest-1") == {}


def test_landmarks_mark_a_stretch_two_tracks_share_and_only_that_stretch():
    import robust_eval

    frames = np.arange(0, 3000, 10)  # about 35 s of landmarks, one every 10 frames
    own_a = np.arange(len(frames)) + 1000
    # B plays A's first 10 s (from frame 0) at its frame 2000, and nothing else of A.
    copied = frames < 900
    times_b = np.concatenate([frames[copied] + 2000, frames[~copied]])
    hashes_b = np.concatenate([own_a[copied], own_a[~copied] + 50000])
    index = peers.LandmarkIndex({"A": (frames, own_a), "B": (times_b, hashes_b)})
    windows = robust_eval.landmark_shared_windows(index, "B", (times_b, hashes_b))
    assert windows and all(close == {"A"} for _, _, close in windows)
    shared_at = 2000 * peers.LANDMARK_FRAME_SECONDS
    assert all(start < shared_at + 10.5 and end > shared_at - 0.5 for start, end, _ in windows)
    landmark_map = {"B": windows}
    inside = Part("B", 0.0, 5.0, shared_at + 2.0)
    outside = Part("B", 0.0, 5.0, 2.0)
    assert robust_eval.shared_of_part({}, inside, landmark_map) == {"A"}
    assert robust_eval.shared_of_part({}, outside, landmark_map) == set()
