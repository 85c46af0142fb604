// A block as Python sees it: where it is, how it is laid out, what it unpacks to, what it is made
// of and what, if anything, is wrong with it.
#pragma once

#include "korvane/Inspect.h"
#include "korvane/LZSS.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KorvanePython {

struct Block {
    std::uint64_t offset = 0;
    bool sizeHeader = true;
    bool bigEndian = true;
    std::uint32_t size = 0;
    std::uint32_t packed = 0;
    std::uint32_t literals = 0;
    std::optional<std::string> fault;

    Block(std::uint64_t at, const LZSS::BlockLayout& layout, const LZSS::BlockReport& report);
    std::uint64_t End() const { return offset + packed; }
    bool WellFormed() const { return !fault; }
    // The layout the block is read with again: its own, and its size when it has no size header.
    LZSS::BlockLayout Layout() const { return {!sizeHeader, bigEndian, sizeHeader ? 0 : size}; }
    std::string Repr() const;
};

}  // namespace KorvanePython
