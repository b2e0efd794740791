/* SPDX-License-Identifier: Apache-2.0 */
/* The recording document_host feeds: made with integer arithmetic only, so it
 * is the same everywhere whatever the C library's mathematical functions do.
 * Leading near-silence of 0.4 s, then four slowly sweeping tones with their
 * own slow level changes, plus noise. */
#ifndef BRIVELSTONE_SYNTHETIC_RECORDING_H
#define BRIVELSTONE_SYNTHETIC_RECORDING_H

#include <stdint.h>

typedef struct Synth {
    uint32_t rate;
    uint32_t channels;
    uint64_t frame; /* frames made so far */
    uint32_t noise; /* linear congruential state */
    uint32_t phase[4];
    uint32_t step[4];
} Synth;

/* A recording of `channels` channels at `rate` Hz, from its first frame. */
void synth_init(Synth* synth, uint32_t rate, uint32_t channels);

/* The next `frames` interleaved frames of `bits` (8 or 16) PCM into `out`. */
void synth_render(Synth* synth, uint32_t bits, uint32_t frames, uint8_t* out);

#endif
