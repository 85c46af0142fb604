// The words of the round trip's messages and reports, each said in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Images {

// "1 byte", "289 bytes".
std::string ByteCount(std::uint64_t count);

// An offset as messages and file names show it: "0x" and at least 8 upper-case hex digits
// ("0x0001A2B0"), more past 4 GiB.
std::string HexOffset(std::uint64_t offset);

// How messages name a block of a manifest: "block 3 (offset 0x0001A2B0)".
std::string BlockName(std::size_t index, std::uint64_t offset);

}  // namespace Images
