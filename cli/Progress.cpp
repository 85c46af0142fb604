/*
 * Keeps one line of standard error current by returning to its start before each write, and
 * remembers whether there is text to blank.
 */
#include "cli/Progress.h"

#include <cstdio>

namespace Korvane {

namespace {

constexpr double MiB = 1024.0 * 1024.0;

}  // namespace

void ProgressLine::Show(std::uint64_t done, std::uint64_t total) {
    if (!shown_) {
        return;
    }
    if (total == 0) {
        std::fprintf(stderr, "\r%s %.1f MiB", doing_.c_str(), static_cast<double>(done) / MiB);
    } else {
        // With 27 of 64 MiB done, 42.19 prints as " 42%".
        std::fprintf(stderr, "\r%s %3.0f%% of %.1f MiB", doing_.c_str(),
                     100.0 * static_cast<double>(done) / static_cast<double>(total),
                     static_cast<double>(total) / MiB);
    }
    std::fflush(stderr);
    onScreen_ = true;
}

void ProgressLine::Clear() {
    // A repeated call, such as the destructor's after an explicit one, prints nothing.
    if (!onScreen_) {
        return;
    }
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
    onScreen_ = false;
}

}  // namespace Korvane
