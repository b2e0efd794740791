# SPDX-License-Identifier: Apache-2.0
# The README's C host must be the program that e2e.readme_c_host builds and
# runs (the file's licence line aside, which the README leaves out).
file(READ ${README} readme)
file(READ ${PROGRAM} program)
string(REGEX REPLACE "^/\\* SPDX-License-Identifier: [^*]*\\*/\n" "" program "${program}")
string(FIND "${readme}" "${program}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md no longer shows tests/e2e/readme_c_host.c verbatim")
endif()
