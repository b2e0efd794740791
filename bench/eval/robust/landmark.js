// SPDX-License-Identifier: Apache-2.0
// The landmark peer: for each audio file named on standard input (one a line),
// decodes it with ffmpeg to 16-bit mono PCM at the fingerprinter's 22050 Hz,
// runs it through the fingerprinter, and prints one JSON line:
//   {"path": P, "t": [landmark times, in frames of 256 samples], "h": [hashes]}
// or {"path": P, "error": "..."} when the file could not be decoded.
'use strict';

const { spawn } = require('child_process');
const readline = require('readline');
const Codegen = require('stream-audio-fingerprint');

const SAMPLE_RATE = 22050;

function fingerprint(path) {
    return new Promise((resolve) => {
        const times = [];
        const hashes = [];
        let errorText = '';
        const decoder = spawn('ffmpeg', ['-nostdin', '-v', 'error', '-i', path, '-map', '0:a:0',
            '-ac', '1', '-ar', String(SAMPLE_RATE), '-c:a', 'pcm_s16le', '-f', 's16le', 'pipe:1'],
            { stdio: ['ignore', 'pipe', 'pipe'] });
        decoder.stderr.on('data', (chunk) => { errorText += chunk.toString(); });
        const codegen = new Codegen();
        codegen.on('data', (data) => {
            for (let i = 0; i < data.tcodes.length; i++) {
                times.push(data.tcodes[i]);
                hashes.push(data.hcodes[i]);
            }
        });
        let status = null;
        let ended = false;
        const finish = () => {
            if (status === null || !ended)
                return;
            if (status !== 0)
                resolve({ path, error: `ffmpeg exited ${status}: ${errorText.trim().slice(-300)}` });
            else
                resolve({ path, t: times, h: hashes });
        };
        codegen.on('end', () => { ended = true; finish(); });
        decoder.on('close', (code) => { status = code === null ? -1 : code; finish(); });
        decoder.stdout.pipe(codegen);
    });
}

async function main() {
    const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
    for await (const line of lines) {
        if (!line)
            continue;
        const result = await fingerprint(line);
        if (!process.stdout.write(JSON.stringify(result) + '\n'))
            await new Promise((resolve) => process.stdout.once('drain', resolve));
    }
}

main().catch((error) => {
    process.stderr.write(`landmark.js: ${error.stack || error}\n`);
    process.exit(1);
});
