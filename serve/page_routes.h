// SPDX-License-Identifier: Apache-2.0
// GET / and /page/NAME: the page's files as they were built in.
#pragma once

#include <httplib.h>

#include <string>

#include "page_files.h"

namespace brivelstone::serve {

// The file served at `path`, or nullptr.
const PageFile* find_page_file(const std::string& path);
void send_page_file(httplib::Response& response, const PageFile& file);

}  // namespace brivelstone::serve
