// What the command line asked for: one struct a subcommand, its numbers already converted and
// checked by the parser. Free of the parser's library, so that the units running the
// subcommands compile quickly.
#pragma once

#include "commands/rebuild/Rebuild.h"
#include "commands/scan/Scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
    bool lenient = false;  // unpack a block that is not well formed, as the window does
};

// korvane info [--offset N] [--little] [--size N|auto] [--json] INPUT
struct InfoArguments {
    std::string input;
    std::int64_t offset = 0;
    bool little = false;
    std::optional<std::uint32_t> size;  // a block without size header of this size
    bool autoSize = false;  // a block without size header: list every size it is well formed at
    bool json = false;
};

// korvane scan [--order big|little|both | --little] [--align N] [--min-size N] [--json] IMAGE
struct ScanArguments {
    std::string image;
    Commands::ScanOrders orders = Commands::ScanOrders::Big;
    std::uint64_t align = 1;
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

// korvane extract [--order big|little|both | --little] [--align N] [--min-size N]
//                 [--from MANIFEST] [--pointers] [-f] IMAGE -d DIR
struct ExtractArguments {
    std::string image;
    std::string folder;
    Commands::ScanOrders orders = Commands::ScanOrders::Big;
    std::uint64_t align = 1;
    std::uint32_t minSize = 0;
    std::optional<std::string> from;  // a manifest listing the blocks, instead of a scan
    bool force = false;               // write into a folder that is not empty
    bool pointers = false;            // find pointers and fields before writing the manifest
};

// korvane pointers [--base B]... [--unit U]... [--write] [--json] IMAGE DIR
struct PointersArguments {
    std::string image;
    std::string folder;
    std::vector<std::int64_t> bases;
    std::vector<std::uint64_t> units;
    bool write = false;
    bool json = false;
};

// Bytes of an image from start up to, not including, end.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// korvane rebuild [--best] [--free START:END|auto]... [--free-min N] [--align N] [--grow]
//                 [--fill BYTE] [--manifest FILE] [--manifest-out FILE] [--dry-run] [--json] [-f]
//                 IMAGE DIR -o OUTPUT
struct RebuildArguments {
    std::string image;
    std::string folder;
    std::string output;  // empty only with dryRun
    bool best = false;
    std::vector<ByteRange> free;
    bool freeAuto = false;
    std::uint64_t freeMin = Commands::DefaultFreeMin;
    std::uint64_t align = 1;
    bool grow = false;
    std::string manifest;     // empty: DIR/manifest.json
    std::string manifestOut;  // empty: none
    std::optional<std::uint8_t> fill;
    bool dryRun = false;
    bool json = false;
    bool force = false;
};

using Chosen = std::variant<PackArguments, UnpackArguments, InfoArguments, ScanArguments,
                            InsertArguments, ExtractArguments, RebuildArguments, PointersArguments>;

}  // namespace Korvane
