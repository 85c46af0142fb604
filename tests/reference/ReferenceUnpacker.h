// The straightforward unpacker, kept as the yardstick for the fast TLZ::Decompress: it reads a
// block one bit at a time through a TLZ's public bit primitives, exactly as the grammar goes.
// Tests compare the two on every input they can make; benchmarks measure the gain.
#pragma once

#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <cstdint>

namespace Reference {

// Does what lz.Decompress(Source, Target, NoSizeHeader, BigEndian) does on a freshly constructed
// lz, with the same bytes in Target, the same result, the same fields of lz afterwards, and the
// same exception (type, message and position) at the same point for a broken block.
std::uint32_t Decompress(LZSS::TLZ& lz, LZSS::ByteArray& Source, LZSS::ByteArray& Target,
                         bool NoSizeHeader, bool BigEndian);

}  // namespace Reference
