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
// Pack and Unpack are the codec: they hold no state between calls and may be called from many
// threads at once. TLZ is the codec object the file commands drive, one instance for one
// operation, with the bit primitives its operations are defined by.
#pragma once

#include <array>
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

// Entry x holds the number of significant bits of x (0 for 0, 8 for 128..255).
extern const std::array<std::uint8_t, 256> BitLengthTable;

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
// written. An empty block's bit stream is the one byte holding its empty literal run, as the
// packer writes it: it counts in consumed and must be there, although it is not decoded.
// Never reads or writes outside block and target, on any input. Throws LimitError for an unpacked
// size over 65535, CodecError for one over the target's length, and CorruptBlockError when the
// block breaks the format where the unpacker reads it: shorter than its header, a literal run
// past the end of the block, a match copying from at or beyond its own position, a gamma code
// longer than any block holds, or a bit stream running past the end of the block. Forgives what
// does not change the data, as InspectBlock does not: fill bits, unused literal bytes, a last
// token longer than the data.
UnpackResult Unpack(std::span<const std::uint8_t> block, std::span<std::uint8_t> target,
                    const BlockLayout& layout);

// ---- The codec object

// One TLZ carries the whole state of one pack or unpack operation. It refers to the caller's
// arrays during the call, writes its result into them and owns nothing of them. An instance
// serves one operation and does not reset its fields for it (a caller may set them first): a
// second Compress, CompressBest or Decompress on the same instance is refused with a CodecError.
class TLZ {
public:
    TLZ() = default;

    // ---- Operation state. Public so that the bit primitives can be driven and observed on
    // their own; Compress and Decompress bind and use them for one call.

    // Bytes consumed by the packer or produced by the unpacker so far.
    std::uint32_t Position = 0;
    // Index in Packed of the next bit-stream byte to fetch (reader) or to store (writer).
    std::uint32_t PackedIndex = 0;
    // The unpacked data: the source when packing, the target when unpacking. Not owned.
    ByteArray* Unpacked = nullptr;
    // The packed data: the target when packing, the source when unpacking. Not owned.
    ByteArray* Packed = nullptr;
    // Absolute position in Unpacked of the current match's first source byte.
    std::uint32_t MatchOffset = 0;
    // Length of the current match; FindMatch leaves 1 here when it finds none.
    std::uint32_t MatchLength = 0;
    // Total number of bytes of the unpacked data.
    std::uint32_t UnpackedSize = 0;
    // Bit accumulator. Reader: the current 16-bit word sits in bits 0..15 and each read shifts
    // the next bit into bits 16 and up. Writer: the bits collected towards the next byte.
    std::uint32_t BitBuffer = 0;
    // Reader: bits of the current word still unread. Writer: bits collected towards the next byte.
    std::uint32_t BitCount = 0;

    // ---- Offset width: the number of significant bits of p, defined for p up to 65535.
    static std::uint32_t OffsetWidth(std::uint32_t p) noexcept;

    // ---- Bit reader over Packed, from PackedIndex. It fetches two bytes at a time as one
    // 16-bit word, first byte high, and hands out bits from the most significant down. Bytes
    // past the end of Packed read as zero (a stream of odd length ending the data needs that).

    // The next n bits (0 <= n <= 16), the first one read the most significant.
    std::uint32_t ReadBits(std::uint32_t n);
    std::uint32_t ReadBit();
    // The value of the next gamma code. Throws CorruptBlockError for a value above 65535 (16 or
    // more bits below its leading 1), which no block holds; a zero-filled overrun would never end.
    std::uint32_t ReadGamma();
    // An offset of OffsetWidth(Position) bits.
    std::uint32_t ReadOffset();

    // ---- Bit writer into Packed, from PackedIndex, most significant bit first. Packed grows
    // when a byte is stored past its end.

    // Appends the low n bits of value (0 <= n <= 32).
    void WriteBits(std::uint32_t value, std::uint32_t n);
    void WriteBit(std::uint32_t bit);
    // Appends the gamma code of v; 0 and 1 both give the single bit 1.
    void WriteGamma(std::uint32_t v);
    // Appends MatchOffset in OffsetWidth(Position) bits.
    void WriteOffset();
    // Stores the last, incomplete byte, its free low bits zero. Nothing when no bit is pending.
    void FlushBits();

    // ---- Match finder over Unpacked[0, UnpackedSize), by a scan of every earlier start.

    // Looks for the longest earlier occurrence of the bytes at Position: sets MatchLength to 1
    // and returns false when there is none of at least 3 bytes; otherwise sets MatchLength and
    // MatchOffset and returns true. Among equally long occurrences the lowest start wins; an
    // occurrence may overlap Position; no match runs past UnpackedSize. Compress gets the same
    // answers from an index built once for the whole input.
    bool FindMatch();
    // True when the count bytes of Unpacked starting at a equal those starting at b.
    bool SameBytes(std::uint32_t a, std::uint32_t b, std::uint32_t count) const;

    // ---- Whole-block operations, over Pack and Unpack.

    // Packs the first Size bytes of Source into one block with Parse::Greedy. Target is resized
    // to the block and the block's length is returned; afterwards Position and UnpackedSize are
    // Size and PackedIndex the bit stream's length. Throws LimitError, leaving Target untouched,
    // when Size is over 65535, the literal area over 65533 bytes or the block over 65536 bytes;
    // CodecError when Size is over Source's length.
    std::uint32_t Compress(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                           bool NoSizeHeader, bool BigEndian);

    // As Compress, with Parse::Optimal.
    std::uint32_t CompressBest(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                               bool NoSizeHeader, bool BigEndian);

    // Unpacks the block at the start of Source (bytes after the block are ignored) into the
    // start of Target; the two must be different arrays. With a size header the block's size
    // field gives the unpacked size and Target must hold at least that many bytes; without one,
    // Target's length is the unpacked size and a Target shorter than the data receives its first
    // bytes. Returns PackedIndex at the end: just past the last two-byte unit fetched, or the
    // start of the bit stream when nothing was fetched after the header; Position, MatchOffset,
    // MatchLength, BitBuffer and BitCount are left as the bit-by-bit reader leaves them.
    // Never reads or writes outside Source and Target, on any input. Throws as Unpack does, except
    // that an empty block needs no bytes after its header.
    std::uint32_t Decompress(ByteArray& Source, ByteArray& Target, bool NoSizeHeader,
                             bool BigEndian);

private:
    // Throws CorruptBlockError when the reader has handed out bits from past the end of Packed:
    // the zeros it reads there belong to no block.
    void ThrowIfPastEnd() const;
    // Marks the instance as used by a whole-block operation; throws CodecError when it was.
    void BeginOperation();
    // The packing behind Compress and CompressBest.
    std::uint32_t CompressWith(ByteArray& Source, ByteArray& Target, std::uint32_t Size,
                               bool NoSizeHeader, bool BigEndian, Parse parse);

    bool used_ = false;
};

}  // namespace LZSS
