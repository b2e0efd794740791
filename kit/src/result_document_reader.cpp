// SPDX-License-Identifier: Apache-2.0
#include "brivelstone/kit/result_document_reader.h"

namespace brivelstone::kit {

// Parses through read_result_document and rethrows its ResultError as ResultDocumentError with the
// same text; other exceptions pass unchanged.
ResultDocument parse_result_document(const std::string& text) {
    try {
        return read_result_document(text);
    } catch (const ResultError& error) {
        throw ResultDocumentError(error.what());
    }
}

}  // namespace brivelstone::kit
