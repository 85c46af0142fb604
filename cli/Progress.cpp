#include "Progress.h"

#include <cstdio>

namespace Korvane {

namespace {

constexpr double MiB = 1024.0 * 1024.0;

}  // namespace

void ShowProgress(const std::string& doing, std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        std::fprintf(stderr, "\r%s %.1f MiB", doing.c_str(), static_cast<double>(done) / MiB);
    } else {
        std::fprintf(stderr, "\r%s %3.0f%% of %.1f MiB", doing.c_str(),
                     100.0 * static_cast<double>(done) / static_cast<double>(total),
                     static_cast<double>(total) / MiB);
    }
    std::fflush(stderr);
}

void ClearProgress() {
    std::fprintf(stderr, "\r%40s\r", "");
    std::fflush(stderr);
}

}  // namespace Korvane
