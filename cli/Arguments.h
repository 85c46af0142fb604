// What the command line asked for: one struct a subcommand, its numbers already converted and
// checked by the parser. Free of the parser's library, so that the units running the
// subcommands compile quickly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace Korvane {

// INPUT, -o OUTPUT, --little and -f, which every subcommand that writes a file takes.
struct FileArguments {
    std::string input;
    std::string output;
    bool little = false;
    bool force = false;
};

// korvane pack [--no-size] [--little] [--best] [--verify] [-f] INPUT -o OUTPUT
struct PackArguments {
    FileArguments files;
    bool noSizeHeader = false;
    bool best = false;
    bool verify = false;
};

// korvane unpack [--offset N] [--size N] [--little] [--lenient] [-f] INPUT -o OUTPUT
struct UnpackArguments {
    FileArguments files;
    std::int64_t offset = 0;
    std::optional<std::uint32_t> size;  // a block without size header
    bool lenient = false;               // unpack a block that is not well formed, as the window does
};

// korvane info [--offset N] [--little] [--size N] [--json] INPUT
struct InfoArguments {
    std::string input;
    std::int64_t offset = 0;
    bool little = false;
    std::optional<std::uint32_t> size;
    bool json = false;
};

// korvane scan [--little] [--min-size N] [--json] IMAGE
struct ScanArguments {
    std::string image;
    bool little = false;
    std::uint32_t minSize = 0;
    bool json = false;
};

// korvane insert [--offset N] [--little] [--no-size [--size N]] [--best] [--fill BYTE] [-f]
//                IMAGE INPUT -o OUTPUT
struct InsertArguments {
    std::string image;
    FileArguments files;
    std::int64_t offset = 0;
    bool noSizeHeader = false;
    std::optional<std::uint32_t> size;
    bool best = false;
    std::optional<std::uint8_t> fill;
};

using Chosen =
    std::variant<PackArguments, UnpackArguments, InfoArguments, ScanArguments, InsertArguments>;

}  // namespace Korvane
