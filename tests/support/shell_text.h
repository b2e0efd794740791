// SPDX-License-Identifier: Apache-2.0
// Texts for the tests that run programs through the shell: a word quoted for
// sh, and a whole file read back.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace brivelstone::test {

// `word` as one sh word, whatever it holds (single quotes included).
inline std::string shell_quote(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace brivelstone::test
