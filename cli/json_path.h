// SPDX-License-Identifier: Apache-2.0
// A file name in a JSON record. JSON text is Unicode: a name that is not
// UTF-8 is shown with U+FFFD in `key` and kept byte for byte, in Base64, in
// `key` + "_base64", so that every output can name the file exactly.
#pragma once

#include <string>

#include "brivelstone/kit/text_escape.h"

namespace brivelstone::cli {

// For nlohmann::json and nlohmann::ordered_json alike.
template <class Json>
void put_json_path(Json& object, const std::string& key, const std::string& path) {
    object[key] = path;
    if (!kit::is_valid_utf8(path))
        object[key + "_base64"] = kit::base64_encode(path);
}

}  // namespace brivelstone::cli
