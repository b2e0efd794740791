// SPDX-License-Identifier: Apache-2.0
// How the command-line host prints one fingerprinted file.
//
//   text  one line: the path, a tab, then the values separated by blanks
//         (with the Raw block: the path, a tab, the frame count, a tab, the Base64)
//   json  one JSON object per line (JSON Lines)
//   xml   the module's document exactly as received
#pragma once

#include <set>
#include <string>

#include "result_document_reader.h"

namespace brivelstone::cli {

enum class OutputFormat { Text, Json, Xml };

std::string format_text_line(const std::string& path, const ResultDocument& document);
// Without the trailing newline. `audio_format` describes the decoded input.
std::string format_json_line(const std::string& path, const std::string& audio_format,
                             const ResultDocument& document);

// The file name under --output-dir for `path`: its base name with ".xml"
// appended ("song.flac" gives "song.flac.xml", standard input "stdin.xml");
// a name already in `taken` gets "-2", "-3"... before ".xml". The chosen name
// is added to `taken`.
std::string xml_output_name(const std::string& path, std::set<std::string>& taken);

}  // namespace brivelstone::cli
