# SPDX-License-Identifier: Apache-2.0
# The page `brivelstone serve` shows at /: its files and headers over HTTP,
# the distance profile it draws, and the page itself in headless Chromium
# (Debian's chromium, chromium-driver and python3-selenium), which uploads a
# file, records from a microphone fed a file, and reads the answer and the
# picture from the page.
import json
import os
import shutil
import subprocess

import pytest

from conftest import music, write_wav
from test_serve_cli import Service

RATE = 22050
CLIP_START, CLIP_END = 12, 24  # seconds of the clip in its track
BROWSER_WAIT_SECONDS = 120
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# A file name that is markup: the page must show it as text.
MARKUP_NAME = 'track <img src="x" class="injected" onerror="document.title=1">.wav'


@pytest.fixture(scope="module")
def library(tmp_path_factory, cli_path):
    folder = tmp_path_factory.mktemp("page")
    paths = []
    for seed, name in enumerate(["track0.wav", "track1.wav", MARKUP_NAME]):
        # As the index stores it: absolute, links followed.
        path = os.path.realpath(folder / name)
        write_wav(path, music(40, RATE, 1, 700 + seed), RATE)
        paths.append(path)
    database = str(folder / "index.db")
    subprocess.run([cli_path, "index", "add", "-q", database, *paths], check=True,
                   capture_output=True)
    clips = {}
    for seed, path in enumerate(paths):
        clip = str(folder / f"clip{seed}.wav")
        write_wav(clip, music(40, RATE, 1, 700 + seed)[RATE * CLIP_START:RATE * CLIP_END], RATE)
        clips[path] = clip
    not_audio = folder / "notes.txt"
    not_audio.write_text("plain text, not audio at all\n" * 100)
    return database, paths, clips, str(not_audio)


@pytest.fixture(scope="module")
def service(cli_path, library):
    running = Service(cli_path, library[0])
    yield running
    running.stop()


def fetch(service, method, path, body=None, headers=None):
    """(status, headers, body bytes) of one request."""
    import http.client
    connection = http.client.HTTPConnection(service.address, timeout=60)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, answer.headers, answer.read()
    finally:
        connection.close()


def test_the_page_and_its_files_are_served_with_their_types_and_a_strict_policy(service):
    cases = [
        ("/", "text/html; charset=utf-8", b"<!DOCTYPE html>"),
        ("/page/app.js", "text/javascript; charset=utf-8", b"// SPDX-License-Identifier"),
        ("/page/capture-worklet.js", "text/javascript; charset=utf-8", b"// SPDX"),
        ("/page/page.css", "text/css; charset=utf-8", b"/* SPDX"),
        ("/page/icon.svg", "image/svg+xml", b"<svg"),
    ]
    source = os.path.join(os.path.dirname(__file__), "..", "..", "serve", "page")
    for path, content_type, start in cases:
        status, headers, body = fetch(service, "GET", path)
        assert status == 200, path
        assert headers["Content-Type"] == content_type, path
        assert body.startswith(start), path
        name = "index.html" if path == "/" else path.rsplit("/", 1)[1]
        with open(os.path.join(source, name), "rb") as file:
            assert body == file.read(), path
        assert headers["X-Content-Type-Options"] == "nosniff", path
        policy = headers["Content-Security-Policy"]
        assert "default-src 'none'" in policy and "script-src 'self'" in policy, path
        assert "'unsafe-inline'" not in policy and "frame-ancestors 'none'" in policy, path
        assert headers["Permissions-Policy"].startswith("microphone=(self)"), path
        status, head_headers, body = fetch(service, "HEAD", path)
        assert (status, body) == (200, b""), path
    # Data answers run nothing either; what is not a page file is a JSON 404.
    for path, status in (("/healthz", 200), ("/metrics", 200), ("/page/", 404),
                         ("/page/nothing.js", 404), ("/index.html", 404),
                         ("/page/../healthz", 404)):
        code, headers, body = fetch(service, "GET", path)
        assert code == status, path
        assert headers["Content-Type"].startswith(
            "text/plain" if path == "/metrics" else "application/json"), path
        assert headers["X-Content-Type-Options"] == "nosniff", path
        assert headers["Content-Security-Policy"].startswith("default-src 'none'"), path
    code, headers, body = fetch(service, "POST", "/", b"x",
                                {"Content-Type": "application/octet-stream"})
    assert code == 405 and headers["Allow"] == "GET, HEAD"
    assert json.loads(body)["error"]["kind"] == "method_not_allowed"


def identify_schema():
    import jsonschema
    folder = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "schema")
    schemas = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), encoding="utf-8") as file:
            schemas[name] = json.load(file)
    schema = schemas["identify.json"]
    return jsonschema.validators.validator_for(schema)(
        schema, resolver=jsonschema.RefResolver("identify.json", schema, store=schemas))


def test_the_profile_is_the_distance_over_the_offsets_of_the_best_match(cli_path, library,
                                                                         service):
    database, paths, clips, _ = library
    with open(clips[paths[1]], "rb") as file:
        audio = file.read()
    plain = service.request("POST", "/v1/identify", audio)
    code, _, answer = service.request("POST", "/v1/identify?profile=1&top=2", audio)
    assert code == 200, answer
    identify_schema().validate(answer)
    profile = answer.pop("profile")
    # Everything else is the answer without the profile.
    assert "profile" not in plain[2]
    assert service.request("POST", "/v1/identify?profile=0&top=2", audio)[2] == answer
    best = answer["matches"][0]
    assert best["path"] == paths[1]
    assert profile["id"] == best["id"]
    assert profile["query_seconds"] == CLIP_END - CLIP_START
    assert profile["reference_seconds"] == 40
    offsets, distances = profile["offsets_seconds"], profile["distances"]
    assert len(offsets) == len(distances) > 20
    assert offsets == sorted(offsets)
    # Every offset at which enough frames overlap: from before the track's
    # start to near its end, one frame step apart.
    assert offsets[0] < 0 < 40 - CLIP_END < offsets[-1] < 40
    steps = {round(b - a, 2) for a, b in zip(offsets, offsets[1:])}
    assert steps <= {0.25, 0.26}, steps  # the matcher's frame step, 0.255 s
    lowest = min(range(len(distances)), key=distances.__getitem__)
    assert abs(offsets[lowest] - best["offset_seconds"]) < 0.6
    assert abs(distances[lowest] - best["distance"]) < 0.01
    assert sorted(distances)[len(distances) // 2] > 0.5 > distances[lowest]
    # No match, no profile.
    unknown = os.path.join(os.path.dirname(database), "unknown.wav")
    write_wav(unknown, music(12, RATE, 1, 999), RATE)
    with open(unknown, "rb") as file:
        code, _, answer = service.request("POST", "/v1/identify?profile=1", file.read())
    assert (code, answer["matches"], "profile" in answer) == (200, [], False)
    for value in ("2", "yes", "", "true"):
        code, _, answer = service.request("POST", f"/v1/identify?profile={value}", audio)
        assert (code, answer["error"]["kind"]) == (400, "bad_request"), value


# The browser. In CI it must run; elsewhere a machine without Chromium skips it.
def browser_missing():
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not shutil.which(path)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    return missing


def start_browser(*arguments):
    missing = browser_missing()
    if missing:
        why = (f"the page's browser tests need {', '.join(missing)} "
               "(scripts/install-deps test installs chromium, chromium-driver, python3-selenium)")
        if os.environ.get("CI"):
            pytest.fail(why)
        pytest.skip(why)
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service as DriverService
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,1400", *arguments):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=DriverService(CHROMEDRIVER), options=options)


@pytest.fixture(scope="module")
def browser():
    driver = start_browser()
    yield driver
    driver.quit()


def wait_for_status(driver, start):
    """The status line once it starts with `start` (the page's answer)."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, BROWSER_WAIT_SECONDS).until(
        lambda d: d.find_element(By.ID, "status").text.startswith(start))
    return driver.find_element(By.ID, "status")


def page_errors(driver):
    """What the page logged as errors: a refused script or style (the
    policy), a failed request or an exception."""
    return [entry["message"] for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE"]


def shown_matches(driver):
    from selenium.webdriver.common.by import By
    return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#matches tbody tr")]


def check_picture(driver, best_path, answer):
    """The picture of the best match: a line through every offset of the
    profile, the best offset marked, the track, the recording and its
    segments on the time line."""
    from selenium.webdriver.common.by import By
    assert driver.find_element(By.ID, "picture-part").is_displayed()
    picture = driver.find_element(By.CSS_SELECTOR, "#picture svg")
    assert picture.get_attribute("namespaceURI") == "http://www.w3.org/2000/svg"
    points = picture.find_element(By.CSS_SELECTOR, "polyline.distance-line")
    assert len(points.get_attribute("points").split()) == len(answer["profile"]["distances"])
    assert len(picture.find_elements(By.CSS_SELECTOR, "circle.best-point")) == 1
    for part in ("rect.track-bar", "rect.query-bar", "rect.segment-bar"):
        assert picture.find_elements(By.CSS_SELECTOR, part), part
    segments = [segment for segment in answer["segments"] if segment["path"] == best_path]
    assert len(picture.find_elements(By.CSS_SELECTOR, "rect.segment-bar")) == len(segments)
    # The recording's bar starts at the best offset, the track's at 0: their
    # positions keep the offset's share of the track.
    track = picture.find_element(By.CSS_SELECTOR, "rect.track-bar")
    query = picture.find_element(By.CSS_SELECTOR, "rect.query-bar")
    share = (float(query.get_attribute("x")) - float(track.get_attribute("x"))) / \
        float(track.get_attribute("width"))
    assert abs(share - answer["matches"][0]["offset_seconds"] / 40) < 0.02


def test_a_chosen_file_shows_its_matches_and_where_it_lies(browser, library, service):
    from selenium.webdriver.common.by import By
    _, paths, clips, _ = library
    browser.get(service.url("/"))
    assert browser.title == "Brivelstone lookup"
    top = browser.find_element(By.ID, "top")
    top.clear()
    top.send_keys("2")
    browser.find_element(By.ID, "file-input").send_keys(clips[paths[0]])
    status = wait_for_status(browser, "clip0.wav: ")
    assert status.text == "clip0.wav: 1 match.", status.text
    rows = shown_matches(browser)
    assert [row[2] for row in rows] == [paths[0]]
    with open(clips[paths[0]], "rb") as file:
        code, _, answer = service.request("POST", "/v1/identify?profile=1&top=2", file.read())
    assert code == 200
    best = answer["matches"][0]
    assert rows[0][:2] == ["1", str(best["id"])]
    assert float(rows[0][4]) == pytest.approx(best["offset_seconds"], abs=0.05)
    check_picture(browser, paths[0], answer)
    segment_rows = browser.find_elements(By.CSS_SELECTOR, "#segments tbody tr")
    assert len(segment_rows) == len(answer["segments"]) >= 1
    assert page_errors(browser) == []


def test_texts_of_the_answer_are_shown_as_text_and_refusals_as_messages(browser, library,
                                                                        service):
    from selenium.webdriver.common.by import By
    _, paths, clips, not_audio = library
    browser.get(service.url("/"))
    browser.find_element(By.ID, "file-input").send_keys(clips[paths[2]])
    wait_for_status(browser, "clip2.wav: 1 match")
    assert [row[2] for row in shown_matches(browser)] == [paths[2]]
    # The name's markup stayed text: no element was made of it, nothing ran.
    assert browser.find_elements(By.CSS_SELECTOR, "img, .injected") == []
    assert browser.title == "Brivelstone lookup"
    browser.find_element(By.ID, "file-input").send_keys(not_audio)
    status = wait_for_status(browser, "notes.txt: ")
    assert status.text.endswith("(unsupported_audio)"), status.text
    assert "failed" in status.get_attribute("class")
    assert not browser.find_element(By.ID, "results").is_displayed()
    # The refusal is the service's 415, which the browser logs as a failed
    # request; nothing else went wrong.
    errors = page_errors(browser)
    assert all("/v1/identify" in error and "415" in error for error in errors), errors


def test_a_recording_from_the_microphone_is_looked_up(library, service):
    from selenium.webdriver.common.by import By
    _, paths, clips, _ = library
    # Chromium's stand-in microphone plays the clip (over and over).
    driver = start_browser("--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                           f"--use-file-for-fake-audio-capture={clips[paths[1]]}")
    try:
        driver.get(service.url("/"))
        assert not driver.find_element(By.ID, "no-recorder").is_displayed()
        button = driver.find_element(By.ID, "record-button")
        button.click()
        wait_for_status(driver, "Recording")
        status = wait_for_status(driver, "the recording: ")
        assert status.text == "the recording: 1 match.", status.text
        assert [row[2] for row in shown_matches(driver)] == [paths[1]]
        assert driver.find_element(By.CSS_SELECTOR, "#picture svg polyline")
        assert button.text == "Record from the microphone"
        assert page_errors(driver) == []
    finally:
        driver.quit()
