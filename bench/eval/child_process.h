// SPDX-License-Identifier: Apache-2.0
// Runs a program with an argument vector (no shell, so no path or argument
// can change what runs) and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace brivelstone::eval {

struct ChildOutput {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string stdout_text;
    std::string stderr_text;
    double cpu_ms = 0;  // the child's user and system CPU time
};

// Throws std::runtime_error when the program cannot be started.
ChildOutput run_child(const std::vector<std::string>& argv);

}  // namespace brivelstone::eval
