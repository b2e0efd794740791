// SPDX-License-Identifier: Apache-2.0
// The page at / and its files, built into the program from serve/page/ by
// embed_page.cmake, so an installed program (and its Debian package) serves
// the page it was built with and finds nothing at run time.
#pragma once

#include <cstddef>

namespace brivelstone::serve {

struct PageFile {
    const char* path;          // "/" for index.html, "/page/NAME" for the others
    const char* content_type;  // with the charset for text
    const unsigned char* bytes;
    size_t size;
};

extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

}  // namespace brivelstone::serve
