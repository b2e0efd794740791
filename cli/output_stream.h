// SPDX-License-Identifier: Apache-2.0
// Where the program's words go: results to standard output, every write
// checked (a full disk, a closed descriptor or a closed pipe is an error,
// never a silent loss), and messages to standard error, names escaped so
// that no file name can drive the terminal.
#pragma once

#include <string>
#include <string_view>

namespace brivelstone::cli {

// Call first thing in main: a standard descriptor the program was started
// without is taken by /dev/null, so that no input or output file opened
// later can land on it (results written into an input would be data lost).
// Writes to a standard output that was closed still fail.
void guard_standard_descriptors();

class OutputStream {
public:
    explicit OutputStream(int fd) : fd_(fd) {}

    // Writes all of `text`; false (and error() set) when the system refuses.
    bool write(std::string_view text);
    // The final check of the descriptor; false when an earlier write or the
    // close itself failed.
    bool finish();
    int error() const { return error_; }
    // "cannot write to standard output: No space left on device".
    std::string error_text() const;

private:
    int fd_;
    int error_ = 0;
    bool finished_ = false;
};

// Standard output, shared by every command.
OutputStream& standard_output();

// Writes "brivelstone: " + message + "\n" to standard error (or where
// silence_library_messages moved it). The caller escapes names in `message`.
void print_message(const std::string& message);

// Points descriptor 2 at /dev/null for the libraries that print there on
// their own (decoders), while this program's own messages still reach the
// real standard error.
void silence_library_messages();

}  // namespace brivelstone::cli
