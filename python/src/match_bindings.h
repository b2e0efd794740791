// SPDX-License-Identifier: Apache-2.0
// The matching library's part of the extension: compare and the index.
#pragma once

#include <pybind11/pybind11.h>

namespace brivelstone::python {

// Adds the matching entries to `module`, when this build has the library.
void register_match_bindings(pybind11::module_& module);

}  // namespace brivelstone::python
