// SPDX-License-Identifier: Apache-2.0
// Samples handed over from numpy: interleaved frames of int16, or of float32
// or float64 in [-1, 1] that are scaled to 16-bit exactly as the program
// scales float files (float64 narrowed to float32 first, as a float file is
// read). The Python layer has checked the dtype and the shape and made the
// array C-contiguous; this holds a reference to it so that converting and
// feeding can run while the GIL is released.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivelstone::python {

class SampleBlock {
public:
    // `samples` is 2-D (frames, channels), C-contiguous, int16, float32 or float64.
    explicit SampleBlock(pybind11::array samples);

    size_t frames() const { return frames_; }
    uint32_t channels() const { return channels_; }
    // The 16-bit samples of `count` frames from `first`: int16 input as it
    // lies, float input converted into `buffer`. Only what is fed is ever
    // converted, so a long array costs no more than the audio the module
    // takes. Touches no Python object, so it may run without the GIL.
    const int16_t* pcm(size_t first, size_t count, std::vector<int16_t>& buffer) const;

private:
    enum class Type { Int16, Float32, Float64 };

    pybind11::array samples_;
    const void* data_ = nullptr;
    Type type_ = Type::Int16;
    size_t frames_ = 0;
    uint32_t channels_ = 0;
};

}  // namespace brivelstone::python
