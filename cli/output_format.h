// SPDX-License-Identifier: Apache-2.0
// How the command-line host prints one input's outcome.
//
//   text  one line: the path, a tab, then the values separated by blanks
//         (with the Raw block: the path, a tab, the frame count, a tab, the
//         Base64); the path escaped as escape_text_field says
//   json  one JSON object per line (JSON Lines), for a failed input too
//   xml   the module's document exactly as received
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brivelstone/kit/audio_error.h"
#include "brivelstone/kit/result_document_reader.h"

namespace brivelstone::cli {

enum class OutputFormat { Text, Json, Xml };

std::string format_text_line(const std::string& path, const kit::ResultDocument& document);

struct JsonResult {
    std::string path;
    const kit::ResultDocument* document = nullptr;
    std::string audio_format;  // description of the decoded input
    int64_t file_frames = -1;  // the input's length in sample frames; -1 unknown
    uint32_t file_rate = 0;
};

struct JsonOptions {
    bool timing = true;  // the "timing" group (differs from run to run)
};

// Without the trailing newline.
std::string format_json_line(const JsonResult& result, const JsonOptions& options);
// {"path": ..., "error": {"kind": ..., "message": ...}}, without the newline.
std::string format_json_error_line(const std::string& path, kit::ErrorKind kind,
                                   const std::string& message);
// The "error" member of that record, for a line that says more about the
// failed input (index rebuild's): {"kind": ..., "message": ...} as JSON text.
std::string format_json_error(kit::ErrorKind kind, const std::string& message);

// The file names under --output-dir, one for each input by its position:
// its base name with ".xml" appended ("song.flac" gives "song.flac.xml",
// standard input "stdin.xml"); a name taken by an earlier input gets "-2",
// "-3"... before ".xml". Fixed before the batch, whatever fails.
std::vector<std::string> xml_output_names(const std::vector<std::string>& paths);

}  // namespace brivelstone::cli
