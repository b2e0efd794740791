// SPDX-License-Identifier: Apache-2.0
#include "match_bindings.h"

namespace brivelstone::python {

void register_match_bindings(pybind11::module_& module) {
    module.attr("HAVE_MATCH") = false;
}

}  // namespace brivelstone::python
