// SPDX-License-Identifier: Apache-2.0
#include "child_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Starts a program with its standard output and error redirected into two pipes, reads both to
// their end, then waits for the process and returns its texts, exit status and CPU time. The order
// matters: the parent gives up its write ends before reading, and reads before waiting, since a
// child blocked on a full pipe would never exit.
extern char** environ;

namespace brivelstone::eval {
namespace {

// Owns both descriptors of a pipe and closes them on every way out, exceptions included. It must
// be passed by reference, since a copy would close the same descriptors twice.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (pipe(fds) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void close_end(int end) {
        if (fds[end] >= 0)
            close(fds[end]);
        // The -1 marks the end as closed, so the destructor does not close a number that may have
        // been reused meanwhile.
        fds[end] = -1;
    }
};

// Reads both pipes to their end at once, so a child that fills one cannot block.
void drain(Pipe& out, Pipe& err, ChildOutput& result) {
    char buffer[65536];
    pollfd polls[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* targets[2] = {&result.stdout_text, &result.stderr_text};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(polls, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0)
                continue;
            // Any event leads to a read, a hang-up too, because data may still be waiting in the
            // pipe. A read of 0 bytes marks the end.
            const ssize_t got = read(polls[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                targets[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other goes on.
                polls[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

ChildOutput run_child(const std::vector<std::string>& argv) {
    if (argv.empty())
        throw std::runtime_error("run_child: no program");
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out.fds[0]);
    posix_spawn_file_actions_addclose(&actions, err.fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0)
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
    // While the parent held a write end open, the reads would never report the end.
    out.close_end(1);
    err.close_end(1);
    ChildOutput result;
    drain(out, err, result);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Seconds and microseconds are both brought to milliseconds: 1 s and 250000 us give 1250.
    result.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace brivelstone::eval
