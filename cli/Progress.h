// A progress line on standard error, for the subcommands that work through a whole image.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace Korvane {

// "<doing>  42% of 64.0 MiB" on one line of standard error, written over in place; "<doing>
// 12.0 MiB" when the total is 0 (a stream, whose size is not known). Shown only when asked to
// (standard error is a terminal); blanked when the line goes, however the subcommand ends, so
// that what is written next, a result or a failure's message, starts on a clean line.
class ProgressLine {
public:
    ProgressLine(std::string doing, bool shown) : doing_(std::move(doing)), shown_(shown) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Shown() const { return shown_; }
    void Show(std::uint64_t done, std::uint64_t total);
    // Blanks the line now, when it is on the screen; the next Show writes it again.
    void Clear();

private:
    std::string doing_;
    bool shown_;
    bool onScreen_ = false;
};

}  // namespace Korvane
