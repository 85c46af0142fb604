// LZSS — the Korvane block codec.
//
// A packed block keeps every literal byte, in order, in one literal area, followed by a bit
// stream of control codes: interleaved gamma codes for run and match lengths, match offsets as
// absolute positions whose width grows with the position, and one flag bit after each match.
// docs/FORMAT.md describes the layout byte by byte.
//
// Two choices select a block's shape and are not recorded in it: whether it starts with a size
// field (NoSizeHeader false) and the byte order of its 16-bit header fields (BigEndian).
//
// Pack and Unpack are the codec: they hold no state between calls that changes a result, and may
// be called from many threads at once. Pack keeps its working memory (about 6 MiB) per thread,
// from the thread's first pack until the thread ends, so that later packs on that thread take no
// memory and no page fault. TLZ (korvane/TLZ.h), the codec object the file commands drive, is a
// thin layer over them.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace LZSS {

using ByteArray = std::vector<std::uint8_t>;

// The format's limits, all of them consequences of its 16-bit fields.
// The size field holds the unpacked size, and the offset width is defined for positions below
// 65536, so a block unpacks to at most 65535 bytes.
inline constexpr std::uint32_t MaxUnpackedSize = 65535;
// The stream offset field holds N + 2 for N literal bytes.
inline constexpr std::uint32_t MaxLiteralCount = 65535 - 2;
// A whole block (header, literal area and bit stream) fits the packer's 64 KiB work areas.
inline constexpr std::uint32_t MaxPackedLength = 65536;
// Header lengths of the two variants.
inline constexpr std::uint32_t SizeHeaderLength = 4;
inline constexpr std::uint32_t NoSizeHeaderLength = 2;
// The shortest match worth a token.
inline constexpr std::uint32_t MinMatchLength = 3;

// The longest block that data of size bytes can pack to, whichever the parse; 0 when size is over
// MaxUnpackedSize, which no block holds. The literal area holds at most size bytes, and the bit
// stream spends at most 6 bits on each byte a match copies (a flag, an offset of at most 16 bits
// and a length code of 1 bit cover 3 bytes; longer matches cost less a byte) and at most 1.5 bits
// on each literal byte (a run of 2 costs 3 bits, longer runs less a byte): 9.5 bits a byte at
// worst. Empty data still has its stream byte. A block is never longer than MaxPackedLength.
constexpr std::uint32_t PackedLengthBound(std::uint64_t size, bool noSizeHeader) noexcept {
    if (size > MaxUnpackedSize)
        return 0;
    const std::uint64_t header = noSizeHeader ? NoSizeHeaderLength : SizeHeaderLength;
    const std::uint64_t body = size == 0 ? 1 : (size * 19 + 15) / 16;
    const std::uint64_t bound = header + body;
    return static_cast<std::uint32_t>(bound < MaxPackedLength ? bound : MaxPackedLength);
}

// ---- Errors. Every failure of the codec is a CodecError carrying a message for the user.

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input cannot be represented in a block: it, its literal area, its packed form or the
// unpacked size asked for is over one of the limits above. Nothing has been written to the
// caller's arrays.
class LimitError : public CodecError {
public:
    using CodecError::CodecError;
};

// The packed data breaks the format. Position is the unpacked position at which decoding
// stopped; the bytes before it in the target are decoded, the rest untouched.
class CorruptBlockError : public CodecError {
public:
    CorruptBlockError(const std::string& what, std::uint32_t position);
    std::uint32_t Position() const noexcept { return position_; }

private:
    std::uint32_t position_;
};

// ---- The codec

// How a block is laid out: the two choices a block does not record, and for a block without a
// size header the unpacked size the reader is told.
struct BlockLayout {
    bool noSizeHeader = false;
    bool bigEndian = true;
    std::uint32_t unpackedSize = 0;  // blocks without a size header only
};

// How the packer chooses its tokens. Greedy takes every match as soon as one starts and writes
// the blocks the format defines, byte for byte; Optimal writes a valid block with the fewest
// bytes, which may differ from Greedy's and is never longer.
enum class Parse : std::uint8_t { Greedy, Optimal };

// Packs data into one block of the layout (its unpackedSize is not used: the data's length is the
// block's unpacked size). Throws LimitError when the data is over 65535 bytes, its literal area
// over 65533 bytes or its block over 65536 bytes.
ByteArray Pack(std::span<const std::uint8_t> data, const BlockLayout& layout, Parse parse);

struct UnpackResult {
    std::uint32_t size;      // bytes written to the start of the target: the unpacked size
    std::uint32_t consumed;  // the block's packed length: header, literal area and the bytes of
                             // the bit stream its tokens use
};

// Unpacks the block at the start of block (bytes after it are ignored) into the start of target;
// the two must not overlap. The unpacked size is the block's size field, or layout.unpackedSize
// for a block without one; target must hold at least that many bytes, and nothing after them is
// written. Never reads or writes outside block and target, on any input. Throws LimitError for an
// unpacked size over 65535, CodecError for one over the target's length, and CorruptBlockError
// when the block breaks the format where the unpacker reads it: shorter than its header, a
// literal run past the end of the block, a match copying from at or beyond its own position, a
// gamma code longer than any block holds, or a bit stream running past the end of the block.
// Forgives what does not change the data, as InspectBlock does not: fill bits, unused literal
// bytes, a last token longer than the data. Nothing is read after an empty block's header: the
// byte of its empty literal run, as the packer writes it, counts in consumed as far as the bytes
// go, and a block without it, or with its stream offset field out of place, unpacks all the same.
UnpackResult Unpack(std::span<const std::uint8_t> block, std::span<std::uint8_t> target,
                    const BlockLayout& layout);

}  // namespace LZSS
