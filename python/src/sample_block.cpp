// SPDX-License-Identifier: Apache-2.0
#include "sample_block.h"

#include <stdexcept>

#include "audio_source.h"

namespace py = pybind11;

namespace brivelstone::python {
namespace {

// libsndfile's own bound is far lower; this keeps every size below in range.
constexpr py::ssize_t kMaxChannels = 1024;

}  // namespace

SampleBlock::SampleBlock(py::array samples) : samples_(std::move(samples)) {
    // The Python layer checks all this with clearer words; the extension
    // still never trusts a caller that comes to it directly.
    const bool is_int16 = py::isinstance<py::array_t<int16_t>>(samples_);
    is_float_ = py::isinstance<py::array_t<float>>(samples_);
    if ((!is_int16 && !is_float_) || samples_.ndim() != 2 ||
        !(samples_.flags() & py::array::c_style) || samples_.shape(1) < 1 ||
        samples_.shape(1) > kMaxChannels) {
        throw std::invalid_argument(
            "samples must be a C-contiguous (frames, channels) array of int16 or float32");
    }
    frames_ = static_cast<size_t>(samples_.shape(0));
    channels_ = static_cast<uint32_t>(samples_.shape(1));
    data_ = samples_.data();
}

const int16_t* SampleBlock::pcm() {
    if (!is_float_)
        return static_cast<const int16_t*>(data_);
    if (converted_.empty() && frames_ != 0) {
        const auto* floats = static_cast<const float*>(data_);
        converted_.resize(frames_ * channels_);
        for (size_t i = 0; i < converted_.size(); ++i)
            converted_[i] = cli::to_pcm16(floats[i]);
    }
    return converted_.data();
}

}  // namespace brivelstone::python
