// SPDX-License-Identifier: Apache-2.0
// The audio a request carries: the body as it is (any type but a URL-encoded
// form, which the library parses into parameters), or the files of a
// multipart form, as a browser's upload and curl -F send them.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

namespace brivelstone::serve {

struct AudioPart {
    std::string name;      // the form field's name ("" for a plain body)
    std::string filename;  // as the client gave it ("" when none)
    const std::string* bytes = nullptr;
};

// The audio parts of `request` in order: one for a plain body, every part
// of a multipart form. Throws std::invalid_argument for a URL-encoded body
// or an empty one, with the message for the client.
std::vector<AudioPart> audio_parts(const httplib::Request& request);

// A URL-encoded form: curl's and urllib's default type for a body.
bool is_form(const httplib::Request& request);

// The refusal of a URL-encoded body, in plain words.
extern const char* const kFormRefusal;

}  // namespace brivelstone::serve
