// SPDX-License-Identifier: Apache-2.0
// The lookup page: a file (chosen or dropped) or a recording from the
// microphone is sent as it is to POST /v1/identify, and the answer is shown:
// the matches, the segments and, for the best match, a picture of where the
// recording lies in it. Every text from the answer goes into the page as
// text (textContent), never as markup.
"use strict";

(() => {
  const SVG = "http://www.w3.org/2000/svg";
  // Matching needs about 8 s of signal; a little more finds the place surely.
  const RECORD_SECONDS = 12;
  const RECORD_TICK_MS = 200;
  const PICTURE_WIDTH = 900;
  const MARGIN_LEFT = 76;
  const MARGIN_RIGHT = 20;
  const PLOT_TOP = 16;
  const PLOT_HEIGHT = 150;
  const TIMELINE_GAP = 34;
  const TIMELINE_ROW = 18;
  const AXIS_HEIGHT = 34;

  const byId = (id) => document.getElementById(id);
  const fileInput = byId("file-input");
  const dropZone = byId("drop-zone");
  const recordButton = byId("record-button");
  const recordTime = byId("record-time");
  const topInput = byId("top");
  const statusLine = byId("status");

  let busy = false;

  function setStatus(text, failed) {
    statusLine.textContent = text;
    statusLine.classList.toggle("failed", Boolean(failed));
  }

  function setBusy(value) {
    busy = value;
    fileInput.disabled = value;
    topInput.disabled = value;
    dropZone.classList.toggle("disabled", value);
  }

  function seconds(value) {
    return Number(value).toFixed(1);
  }

  function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined) made.textContent = String(text);
    if (className) made.className = className;
    return made;
  }

  function metadataText(metadata) {
    return Object.entries(metadata || {})
      .map(([key, value]) => `${key}: ${value}`)
      .join(", ");
  }

  function topValue() {
    const value = Number.parseInt(topInput.value, 10);
    return Number.isInteger(value) && value >= 1 ? Math.min(value, 50) : 5;
  }

  async function identify(body, name) {
    if (busy || recording) return;
    setBusy(true);
    byId("results").hidden = true;
    setStatus(`Looking up ${name}…`);
    try {
      // The audio as it is: the service reads the format from its bytes.
      const answer = await fetch(`/v1/identify?top=${topValue()}&profile=1`, {
        method: "POST",
        headers: { "Content-Type": "application/octet-stream" },
        body,
      });
      let reply = null;
      try {
        reply = await answer.json();
      } catch (unreadable) {
        reply = null;
      }
      if (!answer.ok || reply === null || reply.error) {
        const error = reply && reply.error;
        const why = error ? `${error.message} (${error.kind})` : `HTTP ${answer.status}`;
        setStatus(`${name}: ${why}`, true);
        return;
      }
      show(reply, name);
    } catch (failure) {
      setStatus(`${name}: the service did not answer (${failure.message})`, true);
    } finally {
      setBusy(false);
    }
  }

  function show(answer, name) {
    const matches = answer.matches || [];
    const segments = answer.segments || [];
    setStatus(
      matches.length
        ? `${name}: ${matches.length} match${matches.length === 1 ? "" : "es"}.`
        : `${name}: no match.`
    );
    byId("results").hidden = false;
    byId("no-match").hidden = matches.length !== 0;
    const table = byId("matches");
    table.hidden = matches.length === 0;
    const rows = table.tBodies[0];
    rows.replaceChildren();
    matches.forEach((match, rank) => {
      const row = rows.insertRow();
      for (const cell of [
        rank + 1,
        match.id,
        match.path,
        metadataText(match.metadata),
        seconds(match.offset_seconds),
        Number(match.distance).toFixed(3),
        Number(match.confidence).toFixed(2),
      ]) {
        row.append(element("td", cell));
      }
    });
    const segmentRows = byId("segments").tBodies[0];
    segmentRows.replaceChildren();
    for (const segment of segments) {
      const row = segmentRows.insertRow();
      for (const cell of [
        `${seconds(segment.query_start_seconds)}–${seconds(segment.query_end_seconds)}`,
        segment.id,
        segment.path,
        `${seconds(segment.reference_start_seconds)}–${seconds(segment.reference_end_seconds)}`,
        Number(segment.confidence).toFixed(2),
      ]) {
        row.append(element("td", cell));
      }
    }
    byId("segments-part").hidden = segments.length === 0;
    const picture = byId("picture");
    picture.replaceChildren();
    const profile = answer.profile;
    const usable =
      matches.length > 0 && profile && profile.id === matches[0].id && profile.distances.length > 1;
    byId("picture-part").hidden = !usable;
    if (usable) picture.append(drawPicture(matches[0], profile, segments));
  }

  function svg(tag, attributes, text) {
    const made = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attributes || {})) made.setAttribute(key, String(value));
    if (text !== undefined) made.textContent = String(text);
    return made;
  }

  // A tick step of 1, 2 or 5 times a power of ten, about `count` ticks.
  function tickStep(span, count) {
    const rough = span / count;
    const power = 10 ** Math.floor(Math.log10(rough));
    for (const factor of [1, 2, 5]) if (power * factor >= rough) return power * factor;
    return power * 10;
  }

  function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  }

  // Above: the distance over the offsets, with the best offset marked and the
  // median dashed. Below, on the same time axis: the track, the stretch the
  // recording covers at the best offset, and the segments of this track.
  function drawPicture(best, profile, segments) {
    const offsets = profile.offsets_seconds;
    const distances = profile.distances;
    const querySeconds = profile.query_seconds;
    const trackSeconds = profile.reference_seconds;
    const own = segments.filter((segment) => segment.id === best.id);
    const start = Math.min(0, offsets[0], best.offset_seconds);
    const end = Math.max(trackSeconds, offsets[offsets.length - 1], best.offset_seconds + querySeconds);
    const plotWidth = PICTURE_WIDTH - MARGIN_LEFT - MARGIN_RIGHT;
    const x = (time) => MARGIN_LEFT + ((time - start) / (end - start || 1)) * plotWidth;
    const top = Math.max(1, ...distances);
    // Distance 0 at the bottom: the best offset is the curve's lowest point.
    const y = (distance) => PLOT_TOP + PLOT_HEIGHT - (distance / top) * PLOT_HEIGHT;
    const timelineTop = PLOT_TOP + PLOT_HEIGHT + TIMELINE_GAP;
    const rows = 1 + (own.length ? 1 : 0);
    const axisTop = timelineTop + rows * (TIMELINE_ROW + 6) + 4;
    const height = axisTop + AXIS_HEIGHT;

    const picture = svg("svg", {
      id: "where-svg",
      viewBox: `0 0 ${PICTURE_WIDTH} ${height}`,
      role: "img",
      "aria-labelledby": "where-title",
    });
    picture.append(
      svg(
        "title",
        { id: "where-title" },
        `Distance of the recording from track ${best.id} at each offset, and where it lies in the track`
      )
    );

    const plot = svg("g", { class: "distance-plot" });
    plot.append(svg("rect", { class: "plot-area", x: MARGIN_LEFT, y: PLOT_TOP, width: plotWidth, height: PLOT_HEIGHT }));
    for (const level of [0, 0.5, 1]) {
      if (level > top) continue;
      plot.append(svg("line", { class: "grid", x1: MARGIN_LEFT, x2: MARGIN_LEFT + plotWidth, y1: y(level), y2: y(level) }));
      plot.append(svg("text", { class: "tick-label", x: MARGIN_LEFT - 6, y: y(level) + 4, "text-anchor": "end" }, level.toFixed(1)));
    }
    plot.append(
      svg("text", { class: "axis-title", x: 14, y: PLOT_TOP + PLOT_HEIGHT / 2, transform: `rotate(-90 14 ${PLOT_TOP + PLOT_HEIGHT / 2})`, "text-anchor": "middle" }, "distance")
    );
    const middle = median(distances);
    plot.append(svg("line", { class: "median", x1: x(offsets[0]), x2: x(offsets[offsets.length - 1]), y1: y(middle), y2: y(middle) }));
    const points = offsets.map((offset, i) => `${x(offset).toFixed(1)},${y(distances[i]).toFixed(1)}`);
    plot.append(svg("polyline", { class: "distance-line", points: points.join(" ") }));
    const bestX = x(best.offset_seconds);
    plot.append(svg("circle", { class: "best-point", cx: bestX, cy: y(best.distance), r: 5 }));
    plot.append(
      svg(
        "text",
        { class: "best-label", x: Math.min(bestX + 8, PICTURE_WIDTH - MARGIN_RIGHT - 190), y: y(best.distance) - 8 },
        `best: ${seconds(best.offset_seconds)} s, distance ${Number(best.distance).toFixed(3)}`
      )
    );
    picture.append(plot);

    const timeline = svg("g", { class: "timeline" });
    timeline.append(svg("rect", { class: "track-bar", x: x(0), y: timelineTop, width: x(trackSeconds) - x(0), height: TIMELINE_ROW }));
    timeline.append(svg("text", { class: "row-label", x: MARGIN_LEFT - 6, y: timelineTop + 13, "text-anchor": "end" }, "track"));
    const queryBar = svg("rect", {
      class: "query-bar",
      x: bestX,
      y: timelineTop + 3,
      width: Math.max(2, x(best.offset_seconds + querySeconds) - bestX),
      height: TIMELINE_ROW - 6,
    });
    queryBar.append(svg("title", {}, `the recording at ${seconds(best.offset_seconds)} s`));
    timeline.append(queryBar);
    if (own.length) {
      const rowTop = timelineTop + TIMELINE_ROW + 6;
      timeline.append(svg("text", { class: "row-label", x: MARGIN_LEFT - 6, y: rowTop + 13, "text-anchor": "end" }, "segments"));
      for (const segment of own) {
        const left = x(segment.reference_start_seconds);
        const bar = svg("rect", {
          class: "segment-bar",
          x: left,
          y: rowTop,
          width: Math.max(2, x(segment.reference_end_seconds) - left),
          height: TIMELINE_ROW,
        });
        bar.append(
          svg(
            "title",
            {},
            `recording ${seconds(segment.query_start_seconds)}–${seconds(segment.query_end_seconds)} s at track ${seconds(segment.reference_start_seconds)}–${seconds(segment.reference_end_seconds)} s`
          )
        );
        timeline.append(bar);
      }
    }
    picture.append(timeline);

    const axis = svg("g", { class: "time-axis" });
    axis.append(svg("line", { class: "axis", x1: MARGIN_LEFT, x2: MARGIN_LEFT + plotWidth, y1: axisTop, y2: axisTop }));
    const step = tickStep(end - start, 8);
    for (let tick = Math.ceil(start / step) * step; tick <= end + step / 1000; tick += step) {
      axis.append(svg("line", { class: "axis", x1: x(tick), x2: x(tick), y1: axisTop, y2: axisTop + 5 }));
      axis.append(svg("text", { class: "tick-label", x: x(tick), y: axisTop + 18, "text-anchor": "middle" }, Number(tick.toFixed(6))));
    }
    axis.append(svg("text", { class: "axis-title", x: MARGIN_LEFT + plotWidth, y: axisTop + 32, "text-anchor": "end" }, "seconds in the track (offset of the recording's start)"));
    picture.append(axis);
    return picture;
  }

  // The file chooser and the drop zone.
  fileInput.addEventListener("change", () => {
    const file = fileInput.files[0];
    if (file) identify(file, file.name);
    fileInput.value = "";
  });
  for (const name of ["dragenter", "dragover"]) {
    dropZone.addEventListener(name, (event) => {
      event.preventDefault();
      dropZone.classList.add("over");
    });
  }
  for (const name of ["dragleave", "drop"]) {
    dropZone.addEventListener(name, () => dropZone.classList.remove("over"));
  }
  dropZone.addEventListener("drop", (event) => {
    event.preventDefault();
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) identify(file, file.name);
  });

  // 16-bit PCM WAV of mono float samples: what every decoder of the service reads.
  function wavOf(chunks, rate) {
    const count = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
    const data = new DataView(new ArrayBuffer(44 + count * 2));
    const text = (at, value) => {
      for (let i = 0; i < value.length; ++i) data.setUint8(at + i, value.charCodeAt(i));
    };
    text(0, "RIFF");
    data.setUint32(4, 36 + count * 2, true);
    text(8, "WAVE");
    text(12, "fmt ");
    data.setUint32(16, 16, true);
    data.setUint16(20, 1, true); // PCM
    data.setUint16(22, 1, true); // mono
    data.setUint32(24, rate, true);
    data.setUint32(28, rate * 2, true);
    data.setUint16(32, 2, true);
    data.setUint16(34, 16, true);
    text(36, "data");
    data.setUint32(40, count * 2, true);
    let at = 44;
    for (const chunk of chunks) {
      for (const sample of chunk) {
        const clamped = Math.max(-1, Math.min(1, sample));
        data.setInt16(at, Math.round(clamped * 32767), true);
        at += 2;
      }
    }
    return new Blob([data.buffer], { type: "audio/wav" });
  }

  // The microphone, where the page may have it: its PCM through an audio
  // worklet, for RECORD_SECONDS or until the button is pressed again.
  let recording = null;

  async function startRecording() {
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
    } catch (refused) {
      setStatus(`The microphone cannot be used: ${refused.message}`, true);
      return;
    }
    const context = new AudioContext();
    try {
      await context.audioWorklet.addModule("/page/capture-worklet.js");
    } catch (failed) {
      stream.getTracks().forEach((track) => track.stop());
      await context.close();
      setStatus(`The recorder cannot start: ${failed.message}`, true);
      return;
    }
    const source = context.createMediaStreamSource(stream);
    const capture = new AudioWorkletNode(context, "brivelstone-capture");
    const chunks = [];
    capture.port.onmessage = (event) => chunks.push(event.data);
    // Connected through silence, so the graph pulls the worklet along.
    const mute = context.createGain();
    mute.gain.value = 0;
    source.connect(capture).connect(mute).connect(context.destination);
    const started = performance.now();
    recording = { stream, context, chunks, timer: 0 };
    recordButton.textContent = "Stop and look up";
    fileInput.disabled = true;
    recording.timer = setInterval(() => {
      const elapsed = (performance.now() - started) / 1000;
      recordTime.textContent = `${elapsed.toFixed(1)} s of ${RECORD_SECONDS} s`;
      if (elapsed >= RECORD_SECONDS) stopRecording();
    }, RECORD_TICK_MS);
    setStatus("Recording…");
  }

  async function stopRecording() {
    const done = recording;
    if (!done) return;
    recording = null;
    clearInterval(done.timer);
    done.stream.getTracks().forEach((track) => track.stop());
    const rate = done.context.sampleRate;
    await done.context.close();
    recordButton.textContent = "Record from the microphone";
    recordTime.textContent = "";
    fileInput.disabled = false;
    await identify(wavOf(done.chunks, rate), "the recording");
  }

  const canRecord =
    window.isSecureContext &&
    navigator.mediaDevices &&
    typeof navigator.mediaDevices.getUserMedia === "function" &&
    typeof window.AudioWorkletNode === "function";
  byId("recorder").hidden = !canRecord;
  byId("no-recorder").hidden = Boolean(canRecord);
  recordButton.addEventListener("click", () => {
    if (recording) stopRecording();
    else if (!busy) startRecording();
  });
})();
