// SPDX-License-Identifier: Apache-2.0
// Samples handed over from numpy: interleaved frames of int16, or of float32
// in [-1, 1] that are scaled to 16-bit exactly as the program scales float
// files. The Python layer has checked the dtype and the shape and made the
// array C-contiguous; this holds a reference to it so the conversion and the
// feeding can run while the GIL is released.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brivelstone::python {

class SampleBlock {
public:
    // `samples` is 2-D (frames, channels), C-contiguous, int16 or float32.
    explicit SampleBlock(pybind11::array samples);

    size_t frames() const { return frames_; }
    uint32_t channels() const { return channels_; }
    // The interleaved 16-bit samples; converts float input on first use.
    // Touches no Python object, so it may run without the GIL.
    const int16_t* pcm();

private:
    pybind11::array samples_;
    const void* data_ = nullptr;
    bool is_float_ = false;
    size_t frames_ = 0;
    uint32_t channels_ = 0;
    std::vector<int16_t> converted_;
};

}  // namespace brivelstone::python
