// The block at an offset of an image: the offset checked, the bytes the block can be read from,
// and the block read strictly.
#pragma once

#include "codec/NoHeaderSizes.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Commands {

// No block, well formed or not, is read past this many bytes from its start. A block holds at
// most 65535 literal bytes after its header and, for each of at most 65535 tokens (each gives at
// least one byte of data), at most a flag, an offset of 16 bits and two gamma codes, which the
// readers stop at 32 bits: below 84 bits a token, under 760 KB in all.
inline constexpr std::size_t BlockReach = std::size_t{1} << 20;

// Throws CommandError when offset lies before the start of a file, or at or past its end when
// its size is known.
void CheckOffset(std::int64_t offset, std::optional<std::int64_t> fileSize);

// The bytes of input from offset on, up to BlockReach of them: all that the block there can be
// read from. Throws CommandError when offset is negative or lies at or beyond the end of the input.
LZSS::ByteArray ReadBlockBytes(Platform::InputStream& input, std::int64_t offset);

// A block inspected where it lies in a file.
struct InspectedBlock {
    std::string inputName;  // the input's name, as messages give it
    std::uint64_t offset = 0;
    LZSS::BlockLayout layout;
    LZSS::BlockReport report;

    std::uint64_t End() const { return offset + report.packedLength; }
    std::uint64_t FaultOffset() const { return offset + report.faultByte; }
};

// korvane info: the block at offset of the file name (or standard input), read with the shared
// lock (ReadBlockBytes) and inspected with the layout, well formed or not.
InspectedBlock InspectInFile(const std::string& name, std::int64_t offset,
                             const LZSS::BlockLayout& layout);

// The bytes at an offset of a file read as a block without size header, at every size that makes
// them a well-formed one.
struct SizesInFile {
    std::string inputName;  // the input's name, as messages give it
    std::uint64_t offset = 0;
    bool bigEndian = true;
    std::vector<LZSS::NoHeaderSize> sizes;  // largest first; empty when none does
};

// korvane info --size auto: the sizes of the block without size header at offset of the file
// name (or standard input), read as InspectInFile reads it (LZSS::NoHeaderSizes).
SizesInFile NoHeaderSizesInFile(const std::string& name, std::int64_t offset, bool bigEndian);

// Throws CommandError when offset lies at or past the end of an image of imageSize bytes; the
// message is worded to follow the name of the block.
void CheckInImage(std::uint64_t offset, std::uint64_t imageSize);

// The block at offset of image, inspected with the layout. Throws CommandError when the offset
// lies outside the image, and when the block is not well formed, with the inspector's verdict;
// the message is worded to follow the name of the block ("block 3 (offset …): the block is …").
LZSS::BlockReport InspectWellFormed(std::span<const std::uint8_t> image, std::uint64_t offset,
                                    const LZSS::BlockLayout& layout);

// One block read strictly: it must be well formed, and its data is what it unpacks to.
struct UnpackedBlock {
    LZSS::BlockReport report;
    LZSS::ByteArray data;
};

// The block at offset of image, read strictly (InspectWellFormed) and unpacked.
UnpackedBlock UnpackWellFormed(std::span<const std::uint8_t> image, std::uint64_t offset,
                               const LZSS::BlockLayout& layout);

}  // namespace Commands
