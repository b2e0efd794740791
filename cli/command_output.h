// SPDX-License-Identifier: Apache-2.0
// What the matching commands say as they run: result lines on standard
// output, failures and warnings on standard error.
#pragma once

#include <stdexcept>
#include <string>

#include "brivelstone/kit/audio_error.h"
#include "command_options.h"

namespace brivelstone::match {
class Index;
}

namespace brivelstone::cli {

// One warning line on standard error when the index left tracks out of a
// run's matching (damaged rows, other settings), naming how many.
void report_skipped_tracks(const MatchOptions& common, const match::Index& index);
// One error line on standard error: "brivelstone: WHAT: WHY", WHAT escaped.
void report_error(const MatchOptions& common, const std::string& what, const std::string& why);
// One failed input: report_error's line and, with --format json, its
// error record on standard output (format_json_error_line, as fingerprint
// writes it), so a script finds every input in order. False when the
// record cannot be written (emit has said so).
bool report_failure(const MatchOptions& common, const std::string& path, kit::ErrorKind kind,
                    const std::string& why);
// One line of results on standard output; false (after saying so once on
// standard error) when it cannot be written.
bool emit(const std::string& line);
// The exit status after a command: `status`, or 1 when its output was lost
// (said once on standard error, whoever noticed it first).
int finish_output(int status);
// Thrown by a command that cannot go on once emit failed; nothing more is
// said, emit has said it.
class OutputLost : public std::runtime_error {
public:
    OutputLost() : std::runtime_error("the results cannot be written") {}
};

}  // namespace brivelstone::cli
