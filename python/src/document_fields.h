// SPDX-License-Identifier: Apache-2.0
// A result document read into what the Python result object holds, by the
// program's own reader, so both tell the same values, offsets and settings.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

namespace brivelstone::python {

// A dict with algorithm, version, values (list of int), raw (bytes or None),
// raw_frames, offset_ms, duration_ms, comp_time_ms, total_time_ms, channels,
// sample_rate, sample_size, work_order_id and settings (dict of the echoed
// settings, in document order). Throws ExtensionError on a malformed document.
pybind11::dict document_fields(const std::string& document);

}  // namespace brivelstone::python
