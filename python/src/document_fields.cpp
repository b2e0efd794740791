// SPDX-License-Identifier: Apache-2.0
#include "document_fields.h"

#include <brivelstone/host/result.h>

#include <vector>

#include "brivelstone/kit/result_document_reader.h"
#include "error_translation.h"

namespace py = pybind11;

namespace brivelstone::python {

// Parses the text with the GIL released, then builds the dict with the GIL held, since each entry
// makes a Python object. A parse failure leaves through rethrow_as_extension_error, so no
// half-filled dict is ever returned.
py::dict document_fields(const std::string& document) {
    kit::ResultDocument parsed;
    {
        py::gil_scoped_release unlocked;
        try {
            parsed = kit::parse_result_document(document);
        } catch (...) {
            rethrow_as_extension_error();
        }
    }
    py::dict fields;
    fields["algorithm"] = parsed.algorithm;
    fields["version"] = parsed.version;
    fields["values"] = parsed.values;
    // The flag decides, not the size: a Raw block that is present but empty gives empty bytes, and
    // None means there was none. Bytes are needed because the block is binary and a str would be
    // decoded as UTF-8.
    fields["raw"] =
        parsed.raw ? py::object(py::bytes(reinterpret_cast<const char*>(parsed.raw_block.data()),
                                          parsed.raw_block.size()))
                   : py::object(py::none());
    fields["raw_frames"] = parsed.raw_frames;
    fields["offset_ms"] = parsed.offset_ms;
    fields["duration_ms"] = parsed.duration_ms;
    fields["comp_time_ms"] = parsed.comp_time_ms;
    fields["total_time_ms"] = parsed.total_time_ms;
    fields["channels"] = parsed.channels;
    fields["sample_rate"] = parsed.sample_rate;
    fields["sample_size"] = parsed.sample_size;
    fields["work_order_id"] =
        parsed.work_order_id ? py::object(py::str(*parsed.work_order_id)) : py::object(py::none());
    py::dict settings;
    for (const auto& [key, value] : parsed.config)
        settings[py::str(key)] = value;
    fields["settings"] = settings;
    return fields;
}

}  // namespace brivelstone::python
