// SPDX-License-Identifier: Apache-2.0
#include "audio_body.h"

#include <stdexcept>

namespace brivelstone::serve {

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

}  // namespace

const char* const kFormRefusal =
    "send the audio as it is, with a Content-Type such as application/octet-stream or "
    "audio/wav, or as a multipart form";

bool is_form(const httplib::Request& request) {
    return request.get_header_value("Content-Type").rfind(kFormType, 0) == 0;
}

std::vector<AudioPart> audio_parts(const httplib::Request& request) {
    std::vector<AudioPart> parts;
    if (request.is_multipart_form_data()) {
        for (const auto& [name, part] : request.files)
            parts.push_back({name, part.filename, &part.content});
    } else {
        parts.push_back({"", "", &request.body});
    }
    for (const AudioPart& part : parts) {
        if (part.bytes->empty())
            throw std::invalid_argument(part.name.empty()
                                            ? "the body holds no audio"
                                            : "the part '" + part.name + "' holds no audio");
    }
    return parts;
}

}  // namespace brivelstone::serve
