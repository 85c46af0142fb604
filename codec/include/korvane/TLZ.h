// TLZ — the codec object the window's file commands drive: one instance for one pack or unpack
// operation, its state in public fields that the commands and the tests read after the call, and
// the bit primitives (reader, writer, offset width, match finder by scan) that those fields
// belong to. Its whole-block operations are a thin layer over Pack and Unpack (korvane/LZSS.h),
// which hold no state.
#pragma once

// Installed beside LZSS.h (include/korvane/), so it names it without the folder.
#include "LZSS.h"

#include <array>
#include <cstdint>

namespace LZSS {

// Entry x holds the number of significant bits of x (0 for 0, 8 for 128..255); TLZ::OffsetWidth
// reads the width from it.
extern const std::array<std::uint8_t, 256> BitLengthTable;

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
