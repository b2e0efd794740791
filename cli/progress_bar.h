// SPDX-License-Identifier: Apache-2.0
// A one-line progress bar on a terminal: files done and total, elapsed and
// remaining time. Other output clears it first and it is drawn again after.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace brivelstone::cli {

class ProgressBar {
public:
    // `unit` names what is counted ("files", or "s" for seconds of audio).
    ProgressBar(std::FILE* stream, size_t total, bool enabled, const char* unit = "files");
    ~ProgressBar() { clear(); }

    bool enabled() const { return enabled_; }
    void update(size_t done);
    // Removes the bar from the line (before other output).
    void clear();

    // The bar's text for `done` of `total` after `elapsed` seconds, `width`
    // characters of bar, for example "[#####     ] 5/10 files  0:04 elapsed  0:04 left".
    static std::string render(size_t done, size_t total, double elapsed, size_t width,
                              const char* unit = "files");

private:
    std::FILE* stream_;
    size_t total_;
    bool enabled_;
    const char* unit_;
    bool shown_ = false;
    size_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace brivelstone::cli
