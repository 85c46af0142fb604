// The report of scan: a text for people and JSON lines for scripts.
#pragma once

#include "commands/scan/Scan.h"

#include <string>

namespace Commands {

// scan: the table's heading line, and one line for a block found.
std::string ScanHeading();
std::string ScanLine(const FoundBlock& block);
// scan --json: one JSON line for a block found: {"offset", "size", "packed", "end", "big_endian"}.
std::string ScanJsonLine(const FoundBlock& block);

}  // namespace Commands
