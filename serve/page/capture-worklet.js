// SPDX-License-Identifier: Apache-2.0
// The page's recorder: each block of microphone samples, its channels mixed
// to one, handed to the page as it comes.
"use strict";

class CaptureProcessor extends AudioWorkletProcessor {
  process(inputs) {
    const channels = inputs[0];
    if (channels && channels.length > 0) {
      const mono = new Float32Array(channels[0].length);
      for (const channel of channels) {
        for (let i = 0; i < mono.length; ++i) mono[i] += channel[i] / channels.length;
      }
      this.port.postMessage(mono, [mono.buffer]);
    }
    return true;
  }
}

registerProcessor("brivelstone-capture", CaptureProcessor);
