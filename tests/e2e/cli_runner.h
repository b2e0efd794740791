// SPDX-License-Identifier: Apache-2.0
// Runs the built brivelstone program as a user would and captures what it says.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../host/audio_fixture.h"
#include "support/shell_text.h"

namespace brivelstone::test {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` with sh, its standard error already sent to `err_path`:
// what it wrote to standard output, its exit status (-1 when it did not
// exit) and its standard error.
inline CliRun run_captured(const std::string& command, const std::string& err_path) {
    CliRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = read_file(err_path);
    return run;
}

// Runs the program with `args`; `stdin_path` (if any) becomes its standard input.
inline CliRun run_cli(const std::vector<std::string>& args, const std::string& stdin_path = "") {
    static int counter = 0;
    TempDir dir;
    const std::string err_path = dir.file("stderr" + std::to_string(counter++));
    std::string command = shell_quote(BRIVELSTONE_CLI);
    for (const std::string& arg : args)
        command += " " + shell_quote(arg);
    command += " 2>" + shell_quote(err_path);
    command += " <" + shell_quote(stdin_path.empty() ? "/dev/null" : stdin_path);
    return run_captured(command, err_path);
}

// Runs `script` with sh; "$CLI" in it is the program. Standard output and
// standard error are captured as run_cli does.
inline CliRun run_shell(const std::string& script) {
    static int counter = 0;
    TempDir dir;
    const std::string err_path = dir.file("stderr" + std::to_string(counter++));
    const std::string command = "CLI=" + shell_quote(BRIVELSTONE_CLI) + "; export CLI; (" + script +
                                ") 2>" + shell_quote(err_path) + " </dev/null";
    return run_captured(command, err_path);
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// Peak resident memory of `script` and everything it ran, in KiB, measured
// in a child so the test's own memory is not counted; $CLI names the program.
inline long peak_kib_of(const std::string& script, int& status) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("CLI", BRIVELSTONE_CLI, 1);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct rusage usage {};
    int raw = 0;
    wait4(child, &raw, 0, &usage);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return usage.ru_maxrss;
}

}  // namespace brivelstone::test
