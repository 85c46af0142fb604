/*
 * Turns the text of a number option into a range-checked value and a file offset back into text
 * for messages, and tells whether standard error is a terminal; no state is kept between calls.
 */
#include "ImageArguments.h"

#include "Number.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace Korvane {

std::int64_t NumberValue(const std::string& text, const std::string& what, std::int64_t low,
                         std::int64_t high) {
    const std::int64_t value = Platform::StrToInt(text);
    if (value < low || value > high) {
        throw std::runtime_error("The " + what + " " + text + " is not in the range " +
                                 std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

std::string OffsetText(std::uint64_t offset) {
    // Eight digits are the least width, not the most: an offset past 4 GiB such as 4294967296
    // gives 0x100000000, and even sixteen digits fit.
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%08llX", static_cast<unsigned long long>(offset));
    return std::string(hex) + " (" + std::to_string(offset) + ")";
}

bool ErrorsGoToTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace Korvane
