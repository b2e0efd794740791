// SPDX-License-Identifier: Apache-2.0
#include "progress_bar.h"

#include <cmath>

namespace brivelstone::cli {
namespace {

// Draws a progress bar on one line of a stream and wipes it again. An update takes the elapsed
// time from a clock that does not jump when the system time is changed, has the text rendered and
// rewrites the line. Clearing acts only while a bar is showing, so repeated calls print nothing
// more.
constexpr size_t kBarWidth = 30;

// Negative times count as zero. Hours appear only once reached: 75 gives "1:15", 3675 gives
// "1:01:15".
std::string clock_text(double seconds) {
    const auto whole = static_cast<long long>(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* stream, size_t total, bool enabled, const char* unit)
    : stream_(stream),
      total_(total),
      enabled_(enabled),
      unit_(unit),
      start_(std::chrono::steady_clock::now()) {}

std::string ProgressBar::render(size_t done, size_t total, double elapsed, size_t width,
                                const char* unit) {
    // A total of zero shows a full bar. The cap matters when `done` exceeds `total`: without it
    // `width - filled` would wrap around to a huge count.
    const size_t filled = total == 0 ? width : std::min(width, done * width / total);
    std::string text;
    text.reserve(width + 64);
    text.push_back('[');
    text.append(filled, '#');
    text.append(width - filled, ' ');
    char counts[96];
    std::snprintf(counts, sizeof counts, "] %zu/%zu %s  %s elapsed", done, total, unit,
                  clock_text(elapsed).c_str());
    text.append(counts);
    if (done > 0 && done < total) {
        // Assumes the average pace so far: 5 of 20 done after 4 s leaves 4 / 5 * 15 = 12 s.
        const double remaining =
            elapsed / static_cast<double>(done) * static_cast<double>(total - done);
        std::snprintf(counts, sizeof counts, "  %s left", clock_text(std::ceil(remaining)).c_str());
        text.append(counts);
    }
    return text;
}

void ProgressBar::update(size_t done) {
    if (!enabled_)
        return;
    done_ = done;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // "\r" and erase-to-end-of-line redraw the bar in place.
    std::fprintf(stream_, "\r%s\033[K", render(done_, total_, elapsed, kBarWidth, unit_).c_str());
    // The text has no newline, so a buffered stream could hold it back.
    std::fflush(stream_);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!shown_)
        return;
    std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    shown_ = false;
}

}  // namespace brivelstone::cli
