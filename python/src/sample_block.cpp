// SPDX-License-Identifier: Apache-2.0
#include "sample_block.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "brivelstone/kit/pcm16.h"

namespace py = pybind11;

namespace brivelstone::python {
namespace {

// libsndfile's own bound is far lower; this keeps every size below in range.
constexpr py::ssize_t kMaxChannels = 1024;

}  // namespace

SampleBlock::SampleBlock(py::array samples) : samples_(std::move(samples)) {
    // The Python layer checks all this with clearer words; the extension
    // still never trusts a caller that comes to it directly.
    bool known = true;
    if (py::isinstance<py::array_t<int16_t>>(samples_))
        type_ = Type::Int16;
    else if (py::isinstance<py::array_t<float>>(samples_))
        type_ = Type::Float32;
    else if (py::isinstance<py::array_t<double>>(samples_))
        type_ = Type::Float64;
    else
        known = false;
    if (!known || samples_.ndim() != 2 || !(samples_.flags() & py::array::c_style) ||
        samples_.shape(1) < 1 || samples_.shape(1) > kMaxChannels) {
        throw std::invalid_argument(
            "samples must be a C-contiguous (frames, channels) array of int16 or float");
    }
    frames_ = static_cast<size_t>(samples_.shape(0));
    channels_ = static_cast<uint32_t>(samples_.shape(1));
    data_ = samples_.data();
}

const int16_t* SampleBlock::pcm(size_t first, size_t count, std::vector<int16_t>& buffer) const {
    const size_t start = first * channels_;
    const size_t values = count * channels_;
    switch (type_) {
        case Type::Int16:
            return static_cast<const int16_t*>(data_) + start;
        case Type::Float32:
            buffer.resize(values);
            kit::to_pcm16(static_cast<const float*>(data_) + start, values, buffer.data());
            break;
        case Type::Float64: {
            // Narrowed to float32 first, as a double file is read, a piece at a time.
            const double* doubles = static_cast<const double*>(data_) + start;
            buffer.resize(values);
            float narrowed[1024];
            for (size_t done = 0; done < values; done += std::size(narrowed)) {
                const size_t piece = std::min(std::size(narrowed), values - done);
                for (size_t i = 0; i < piece; ++i)
                    narrowed[i] = static_cast<float>(doubles[done + i]);
                kit::to_pcm16(narrowed, piece, buffer.data() + done);
            }
            break;
        }
    }
    return buffer.data();
}

}  // namespace brivelstone::python
