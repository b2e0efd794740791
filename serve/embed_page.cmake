# SPDX-License-Identifier: Apache-2.0
# Writes the page's files into a C++ source as byte arrays, so the program
# serves the page from itself wherever it is installed, with nothing to find
# at run time. Run by the build: cmake -DPAGE_DIR=... -DFILES=a,b -DOUTPUT=...
# -P embed_page.cmake. index.html is served at /, every other file at
# /page/NAME, each with the type of its extension.
string(REPLACE "," ";" files "${FILES}")
set(entries "")
set(arrays "")
set(number 0)
foreach(file IN LISTS files)
  get_filename_component(extension "${file}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "embed_page: no content type for ${file}")
  endif()
  if(file STREQUAL "index.html")
    set(route "/")
  else()
    set(route "/page/${file}")
  endif()
  file(READ "${PAGE_DIR}/${file}" bytes HEX)
  string(LENGTH "${bytes}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  # Lines of 16 bytes.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${file}\nconst unsigned char kFile${number}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {\"${route}\", \"${type}\", kFile${number}, ${size}},\n")
  math(EXPR number "${number} + 1")
endforeach()
set(text "// SPDX-License-Identifier: Apache-2.0
// Written by the build (serve/embed_page.cmake) from serve/page/.
#include \"page_files.h\"

namespace brivelstone::serve {

namespace {

${arrays}
}  // namespace

const PageFile kPageFiles[] = {
${entries}};
const size_t kPageFileCount = sizeof kPageFiles / sizeof kPageFiles[0];

}  // namespace brivelstone::serve
")
# Rewritten only when it changes, so an unchanged page rebuilds nothing.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
