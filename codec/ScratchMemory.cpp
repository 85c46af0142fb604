// ScratchMemory: zeroed heap memory. Zeroing writes every page, so the block is touched whole
// when it is made.
#include "codec/ScratchMemory.h"

namespace LZSS {

ScratchMemory::ScratchMemory(std::size_t bytes) : bytes_(std::make_unique<std::byte[]>(bytes)) {}

}  // namespace LZSS
