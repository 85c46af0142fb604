// What the command line asked for: one struct a subcommand, holding the commands' own options and
// requests, filled by the parser as it reads each option; the commands check them. Free of the
// parser's library, so that the units running the subcommands compile quickly.
#pragma once

#include "commands/extract/Extract.h"
#include "commands/insert/Insert.h"
#include "commands/pointers/Pointers.h"
#include "commands/rebuild/Rebuild.h"
#include "commands/scan/Scan.h"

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
    Commands::ScanOptions options;
    bool json = false;
};

// korvane insert [--offset N] [--little] [--no-size [--size N]] [--best] [--fill BYTE] [-f]
//                IMAGE INPUT -o OUTPUT
struct InsertArguments {
    std::string image;
    FileArguments files;  // --little goes into request
    Commands::InsertRequest request;
};

// korvane extract [--order big|little|both | --little] [--align N] [--min-size N]
//                 [--from MANIFEST] [--pointers] [-f] IMAGE -d DIR
struct ExtractArguments {
    Commands::ExtractRequest request;
};

// korvane pointers [--base B]... [--unit U]... [--write] [--json [--hits]] IMAGE DIR
struct PointersArguments {
    Commands::PointersRequest request;
    bool json = false;
    bool hits = false;  // the JSON lists the hits in no table too
};

// korvane rebuild [--best] [--free START:END|auto]... [--free-min N] [--align N] [--grow]
//                 [--fill BYTE] [--manifest FILE] [--manifest-out FILE] [--dry-run] [--json]
//                 [--verbose] [-f] IMAGE DIR -o OUTPUT
struct RebuildArguments {
    std::string image;
    std::string folder;
    std::string output;  // empty only with dryRun
    Commands::RebuildOptions options;
    Commands::RebuildManifests manifests;
    bool dryRun = false;
    bool json = false;
    bool verbose = false;  // every warning on a line of its own
    Platform::ExistingTarget existing = Platform::ExistingTarget::Keep;  // -f: Replace
};

using Chosen = std::variant<PackArguments, UnpackArguments, InfoArguments, ScanArguments,
                            InsertArguments, ExtractArguments, RebuildArguments, PointersArguments>;

}  // namespace Korvane
