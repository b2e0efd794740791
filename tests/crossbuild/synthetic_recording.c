/* SPDX-License-Identifier: Apache-2.0 */
#include "synthetic_recording.h"

#include <string.h>

/* A sine approximation from the phase alone (4x(1-|x|) on the half-turn),
 * in integer arithmetic: -32768 .. 32768. */
static int32_t parabolic_sine(uint32_t phase) {
    const int32_t t = (int32_t)(phase >> 16) - 32768; /* -32768 .. 32767 is -pi .. pi */
    const int64_t magnitude = t < 0 ? -(int64_t)t : (int64_t)t;
    return (int32_t)((4 * (int64_t)t * (32768 - magnitude)) >> 15);
}

/* Phase step of a tone of `millihertz` at `rate` Hz, in 2^-32 turns. */
static uint32_t phase_step(uint64_t millihertz, uint32_t rate) {
    return (uint32_t)((millihertz << 32) / ((uint64_t)rate * 1000u));
}

static const uint64_t kToneMillihertz[4] = {220000, 659250, 1250000, 2093000};
static const int32_t kToneWeight[4] = {9, 6, 4, 3}; /* in 1/32 */

void synth_init(Synth* synth, uint32_t rate, uint32_t channels) {
    memset(synth, 0, sizeof *synth);
    synth->rate = rate;
    synth->channels = channels;
    synth->noise = 0x2545F491u;
    for (int i = 0; i < 4; ++i) {
        synth->step[i] = phase_step(kToneMillihertz[i], rate);
        synth->phase[i] = (uint32_t)i * 0x40000000u;
    }
}

static int32_t synth_noise(Synth* synth, int32_t amplitude) {
    synth->noise = synth->noise * 1664525u + 1013904223u;
    return (int32_t)(synth->noise >> 16) % (2 * amplitude + 1) - amplitude;
}

/* Value of channel `channel` for the next frame; call for each channel in turn
 * (channel 0 first), then synth_advance. Leading near-silence of 0.4 s, then
 * four slowly sweeping tones with their own slow level changes, plus noise. */
static int32_t synth_value(Synth* synth, uint32_t channel) {
    const uint64_t silence_frames = (uint64_t)synth->rate * 2 / 5;
    if (synth->frame < silence_frames) {
        return synth_noise(synth, 20);
    }
    const uint64_t t = synth->frame - silence_frames;
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        /* Level: a triangle between 1/4 and 1 with a period of (3 + i) s. */
        const uint64_t period = (uint64_t)synth->rate * (3u + (uint64_t)i);
        const uint64_t position = (t + channel * period / 5) % period;
        const uint64_t half = period / 2;
        const int64_t rise = (int64_t)(position < half ? position : period - position);
        const int64_t level = 256 + (rise * 768) / (int64_t)half; /* 256 .. 1024 */
        const int64_t weight = kToneWeight[(i + (int)channel) % 4];
        sum += (int64_t)parabolic_sine(synth->phase[i]) * weight * level / (32 * 1024);
    }
    sum += synth_noise(synth, 600);
    if (sum > 32767) {
        sum = 32767;
    }
    if (sum < -32768) {
        sum = -32768;
    }
    return (int32_t)sum;
}

static void synth_advance(Synth* synth) {
    for (int i = 0; i < 4; ++i) {
        synth->phase[i] += synth->step[i];
        /* A slow upward sweep: the step grows by one part in 2^20 per 1024 frames. */
        if ((synth->frame & 1023u) == 1023u) {
            synth->step[i] += synth->step[i] >> 20;
        }
    }
    ++synth->frame;
}

void synth_render(Synth* synth, uint32_t bits, uint32_t frames, uint8_t* out) {
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < synth->channels; ++c) {
            const int32_t value = synth_value(synth, c);
            if (bits == 8) {
                *out++ = (uint8_t)((value >> 8) + 128);
            } else {
                const uint16_t bits16 = (uint16_t)value;
                *out++ = (uint8_t)(bits16 & 0xFFu);
                *out++ = (uint8_t)(bits16 >> 8);
            }
        }
        synth_advance(synth);
    }
}
