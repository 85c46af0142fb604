// The real data the ratio benchmarks measure: 65535 bytes (the largest block) of an executable, a
// library, a font and licence text read from this machine. Where a file is missing or too short,
// the generated shape closest to it stands in, and the input's source says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BenchInputs {

struct Input {
    std::string name;
    std::string source;  // the file it was cut from, or how it was made
    std::vector<std::uint8_t> bytes;
};

// The executable, the library, the font and the licence text, in that order.
std::vector<Input> RealInputs();

}  // namespace BenchInputs
