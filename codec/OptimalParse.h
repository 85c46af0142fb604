// The parse with the fewest bits, behind TLZ::CompressBest.
#pragma once

#include "codec/MatchIndex.h"
#include "codec/Tokens.h"

#include <cstdint>
#include <span>

namespace LZSS {

// Among all valid token sequences for data, one whose bit stream is shortest. Offsets are
// absolute and their width depends only on the position, so only where runs end and how long
// each match is change the cost; each match copies from the index's longest occurrence at its
// position, which holds every shorter length too.
TokenList OptimalParse(std::span<const std::uint8_t> data, const MatchIndex& index);

}  // namespace LZSS
