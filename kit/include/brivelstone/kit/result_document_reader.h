// SPDX-License-Identifier: Apache-2.0
// The module's result document, read into plain values for the text and
// JSON outputs (the XML output passes the document on untouched): the
// client's reading, with its failure as the kit's.
#pragma once

#include <brivelstone/host/result.h>

#include <stdexcept>
#include <string>

namespace brivelstone::kit {

class ResultDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using ResultDocument = brivelstone::ResultDocument;

// Throws ResultDocumentError naming what is missing or malformed.
ResultDocument parse_result_document(const std::string& text);

}  // namespace brivelstone::kit
