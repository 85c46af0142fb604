// An extraction held whole: what extract makes of an image, and what the pointer finder adds to.
#pragma once

#include "commands/image/Manifest.h"
#include "korvane/LZSS.h"

#include <vector>

namespace Commands {

// The manifest, and for each of its blocks (in the same order) the data that goes into the block's
// file. For a program that works on the blocks in memory; korvane extract never holds one.
struct Extraction {
    Manifest manifest;
    std::vector<LZSS::ByteArray> files;
};

}  // namespace Commands
