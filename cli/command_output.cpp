// SPDX-License-Identifier: Apache-2.0
#include "command_output.h"

#include <brivelstone/match/index.h>

#include "brivelstone/kit/text_escape.h"
#include "cli_options.h"
#include "match_output.h"
#include "output_stream.h"

namespace brivelstone::cli {

// Sends result lines to standard output and messages to standard error, where quiet silences
// warnings and input errors but not the report of lost output. Results pass through emit, which
// adds the newline and returns false on a failed write. A command ends with finish_output, since a
// loss may show only when the output is finished.
void report_skipped_tracks(const MatchOptions& common, const match::Index& index) {
    const size_t skipped = index.skipped_tracks();
    if (skipped == 0 || common.quiet)
        return;
    print_message("warning: " + std::to_string(skipped) +
                  (skipped == 1 ? " track of the index was" : " tracks of the index were") +
                  " left out: damaged, or analysed with other settings (index stats counts them)");
}

void report_error(const MatchOptions& common, const std::string& what, const std::string& why) {
    if (!common.quiet)
        print_message(kit::escape_for_terminal(what) + ": " + kit::escape_for_terminal(why));
}

bool report_failure(const MatchOptions& common, const std::string& path, kit::ErrorKind kind,
                    const std::string& why) {
    report_error(common, path, why);
    // Quiet does not hold back the JSON record. In text format nothing is written here and the
    // answer is true.
    return common.format != OutputFormat::Json || emit(format_json_error_line(path, kind, why));
}

namespace {

// Once a run, however many writes fail after the first.
void report_lost_output() {
    // Shared by emit and finish_output, so a failed write followed by a failed finish gives one
    // message.
    static bool reported = false;
    if (!reported)
        print_message(standard_output().error_text());
    reported = true;
}

}  // namespace

bool emit(const std::string& line) {
    if (standard_output().write(line + "\n"))
        return true;
    report_lost_output();
    return false;
}

int finish_output(int status) {
    if (!standard_output().finish()) {
        report_lost_output();
        // Replaces the command's own status, even a success.
        return kExitSomeFailed;
    }
    return status;
}

}  // namespace brivelstone::cli
