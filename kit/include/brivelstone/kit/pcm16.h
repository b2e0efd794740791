// SPDX-License-Identifier: Apache-2.0
// Normalised float samples as the 16-bit PCM that is fed to the module: the
// one scaling of every host of ours (float files in the program, float
// arrays in the Python package), so both give the same fingerprint.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brivelstone::kit {

// A normalised sample (integer formats are read as value / 2^(bits-1), so
// 8- and 16-bit data come back exactly) as 16-bit PCM: rounded to nearest,
// beyond full scale clipped, NaN silent.
int16_t to_pcm16(float sample);
// The same for `count` samples, eight at a time where SSE2 is at hand, with
// identical results.
void to_pcm16(const float* samples, size_t count, int16_t* out);

}  // namespace brivelstone::kit
