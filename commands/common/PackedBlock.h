// Packing with proof: every block the image commands write, and every block `pack --verify`
// saves, is unpacked again and compared with its data before anything is written.
#pragma once

#include "korvane/LZSS.h"

#include <cstdint>
#include <span>

namespace Commands {

// Throws CommandError ("Verification failed: …") unless block is exactly one well-formed block of
// the layout, all of whose bytes are its own, that unpacks to data. For a layout without size
// header, data's length is the unpacked size.
void VerifyBlock(std::span<const std::uint8_t> block, std::span<const std::uint8_t> data,
                 const LZSS::BlockLayout& layout);

// Packs data into one block of the layout (with the optimal parse when best) and verifies it.
// Throws the codec's LimitError for data over the block limits.
LZSS::ByteArray PackVerified(std::span<const std::uint8_t> data, const LZSS::BlockLayout& layout,
                             bool best);

}  // namespace Commands
