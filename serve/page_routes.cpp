// SPDX-License-Identifier: Apache-2.0
#include "page_routes.h"

#include "safety_headers.h"

namespace brivelstone::serve {

// A linear search by exact comparison with the built-in table: a path that differs by even a
// trailing slash gives nullptr. The result points into that table, so nobody frees it.
const PageFile* find_page_file(const std::string& path) {
    for (size_t i = 0; i < kPageFileCount; ++i) {
        if (path == kPageFiles[i].path)
            return &kPageFiles[i];
    }
    return nullptr;
}

void send_page_file(httplib::Response& response, const PageFile& file) {
    response.status = 200;
    response.set_content(reinterpret_cast<const char*>(file.bytes), file.size, file.content_type);
    set_page_headers(response);
}

}  // namespace brivelstone::serve
