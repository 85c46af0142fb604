// What info, scan and insert share: their number options and how they show offsets.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane {

// The value of a number option as the window's fields read it ($10, 0x10 or 16); what names
// the option in messages. Throws std::runtime_error when the value is below low or above high.
std::int64_t NumberValue(const std::string& text, const std::string& what, std::int64_t low,
                         std::int64_t high);

// "0x00001A2B (6699)": an offset in a file, in hexadecimal and decimal.
std::string OffsetText(std::uint64_t offset);

// Whether standard error is a terminal, where progress may be shown.
bool ErrorsGoToTerminal();

}  // namespace Korvane
