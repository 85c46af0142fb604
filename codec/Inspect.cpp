// InspectBlock: the block's grammar read strictly — a literal run, then matches separated by
// flag bits, a 0 flag leading back to a literal run — with every rule checked at the token that
// could break it. It is the inner loop of a scan over a whole image, so it decodes from a 64-bit
// window and builds no text: FaultText makes the sentence only when someone asks for it.
#include "korvane/Inspect.h"

#include "codec/BitReader.h"
#include "codec/BlockFields.h"

#include <algorithm>
#include <optional>
#include <string>

namespace LZSS {

namespace {

using Bits::BitWindow;
using Bits::GammaCode;
using Bits::OverlongValue;
using Bits::PeekGammaOrOverlong;

// The inspection of one block: the figures found so far and where the reader is.
class Inspector {
public:
    // Keeps only a view of the bytes and a pointer to the function, so both must outlive the
    // object; the layout is copied.
    Inspector(std::span<const std::uint8_t> bytes, const BlockLayout& layout,
              const std::function<void(const TokenEnd&)>* atTokenEnd)
        : bytes_(bytes), layout_(layout), atTokenEnd_(atTokenEnd) {}

    // Checks the header from front to back, each test making the next read or subtraction valid,
    // then hands over to ReadTokens. The counters are never reset, so one Inspector serves one
    // call.
    BlockReport Run() {
        report_.headerLength = Bits::HeaderLength(layout_.noSizeHeader);
        if (bytes_.size() < report_.headerLength) {
            return Fail(BlockFault::HeaderTooShort, 0, Available());
        }
        // The stream offset field is the last two bytes of either kind of header.
        const std::size_t fieldAt = report_.headerLength - 2;
        report_.unpackedSize = layout_.noSizeHeader ? layout_.unpackedSize
                                                    : Bits::ReadField(bytes_, 0, layout_.bigEndian);
        report_.streamOffsetField = Bits::ReadField(bytes_, fieldAt, layout_.bigEndian);
        // Until the stream's start is known, the packed length counts the header alone, and the
        // next three faults report it so.
        report_.packedLength = report_.headerLength;
        // Must come before the subtraction below, which would wrap around for 0 or 1.
        if (report_.streamOffsetField < 2) {
            return Fail(BlockFault::StreamOffsetTooSmall, static_cast<std::uint32_t>(fieldAt),
                        report_.streamOffsetField);
        }
        report_.literalCount = report_.streamOffsetField - 2;
        if (report_.literalCount > report_.unpackedSize) {
            return Fail(BlockFault::LiteralAreaOverSize, static_cast<std::uint32_t>(fieldAt),
                        report_.literalCount);
        }
        streamStart_ = report_.headerLength + report_.literalCount;
        // A stream start equal to the block's length passes here; the Holds tests then judge the
        // missing bits.
        if (streamStart_ > bytes_.size()) {
            return Fail(BlockFault::LiteralAreaPastEnd, static_cast<std::uint32_t>(fieldAt),
                        Available());
        }
        report_.packedLength = static_cast<std::uint32_t>(streamStart_);
        // From here on bits_ holds a value, which is also how Fail knows that there is a stream to
        // measure.
        bits_.emplace(bytes_, streamStart_);
        return ReadTokens();
    }

private:
    std::uint32_t Available() const { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint32_t Size() const { return report_.unpackedSize; }

    // Each pass of the outer loop reads one literal run, the inner loop the matches after it. With
    // size 10, a run of 4, a match of 5 and, after a 0 flag, a run of 1 end at 10 and need 5
    // literals. position_ moves only after its test, so Size() - position_ cannot wrap around.
    BlockReport ReadTokens() {
        BitWindow& bits = *bits_;
        if (Size() == 0) {
            // Empty data still has its literal run, of 0 bytes, written as the single bit 1 (the
            // code of 1). The unpacker has no need to read it, but it is part of the block.
            bits.Refill();
            const GammaCode run = PeekGammaOrOverlong(bits.Peek());
            if (!bits.Holds(run.length)) {
                return FailPastEnd();
            }
            if (run.value != 1) {
                return Fail(BlockFault::LiteralRunPastSize, TokenByte(), run.value);
            }
            bits.Skip(run.length);
        }
        while (position_ < Size()) {
            tokenStart_ = bits.Consumed();
            bits.Refill();
            const GammaCode run = PeekGammaOrOverlong(bits.Peek());
            // Tested before the value is judged, so a code cut off by the end is reported as such
            // and not by what its bits seem to say.
            if (!bits.Holds(run.length)) {
                return FailPastEnd();
            }
            if (run.value > Size() - position_) {
                return Fail(BlockFault::LiteralRunPastSize, TokenByte(), run.value);
            }
            // A run that breaks both limits is reported against the size, as that test comes
            // first.
            if (run.value > report_.literalCount - literalsTaken_) {
                return Fail(BlockFault::LiteralRunPastLiteralArea, TokenByte(), run.value);
            }
            bits.Skip(run.length);
            position_ += run.value;
            literalsTaken_ += run.value;
            TellTokenEnd(bits);

            // A match follows a run without a flag, unless the run has already filled the block.
            while (position_ < Size()) {
                tokenStart_ = bits.Consumed();
                bits.Refill();  // 16 offset bits, a refused code and a flag fit in 56
                const std::uint64_t window = bits.Peek();
                const std::uint32_t width = Bits::OffsetWidth(position_);
                const auto offset = static_cast<std::uint32_t>(window >> (64 - width));
                const GammaCode length = PeekGammaOrOverlong(window << width);
                if (!bits.Holds(width + length.length)) {
                    return FailPastEnd();
                }
                // Offsets count from the start of the unpacked data: at position 5, offset 4
                // passes and 5 fails. A match may still run on into bytes it writes itself; only
                // its start is tested.
                if (offset >= position_) {
                    return Fail(BlockFault::MatchNotBelowPosition, TokenByte(), offset);
                }
                // The shortest match is 3 bytes, from the code of 1.
                const std::uint32_t matchLength = length.value + 2;
                if (matchLength > Size() - position_) {
                    // The cap takes back the 2 added above, so that a refused code is reported as
                    // OverlongValue itself.
                    return Fail(BlockFault::MatchPastSize, TokenByte(),
                                std::min(matchLength, OverlongValue));
                }
                bits.Skip(width + length.length);
                position_ += matchLength;
                TellTokenEnd(bits);
                // No flag follows the token that fills the block.
                if (position_ == Size()) {
                    break;
                }
                tokenStart_ = bits.Consumed();
                if (!bits.Holds(1)) {
                    return FailPastEnd();
                }
                const bool anotherMatch = bits.Take(1) != 0;
                if (!anotherMatch) {
                    break;
                }
            }
        }
        // Here this is the end of the stream, no token's start. It is measured before the last two
        // tests, so their faults report the full packed length.
        tokenStart_ = bits.Consumed();
        Measure(tokenStart_);
        // The fault points at the first unused literal: with a 4-byte header and 3 of 5 literals
        // taken, byte 7 and value 2.
        if (literalsTaken_ != report_.literalCount) {
            return Fail(BlockFault::LiteralsLeftOver, report_.headerLength + literalsTaken_,
                        report_.literalCount - literalsTaken_);
        }
        const auto usedInLastByte = static_cast<std::uint32_t>(tokenStart_ & 7);
        bits.Refill();
        // After 13 bits, 5 are used in the last byte and the shift by 61 leaves its 3 fill bits.
        // With none used there is no fill, and the next bits would lie outside the block.
        if (usedInLastByte != 0 && (bits.Peek() >> (64 - (8 - usedInLastByte))) != 0) {
            return Fail(BlockFault::FillBitsNotZero, report_.packedLength - 1, 0);
        }
        return report_;
    }

    // Called before the flag is read, so the bits consumed do not include it.
    void TellTokenEnd(const BitWindow& bits) const {
        if (atTokenEnd_ != nullptr) {
            (*atTokenEnd_)(
                {position_, report_.literalCount - literalsTaken_, streamStart_, bits.Consumed()});
        }
    }

    std::uint32_t TokenByte() const {
        return static_cast<std::uint32_t>(streamStart_ + (tokenStart_ >> 3));
    }

    // Rounds up to whole bytes: 13 bits take 2.
    void Measure(std::uint64_t bitsUsed) {
        report_.bitStreamBits = static_cast<std::uint32_t>(bitsUsed);
        report_.bitStreamBytes = static_cast<std::uint32_t>((bitsUsed + 7) / 8);
        report_.packedLength = static_cast<std::uint32_t>(streamStart_) + report_.bitStreamBytes;
    }

    BlockReport FailPastEnd() {
        return Fail(BlockFault::BitStreamPastEnd, TokenByte(), Available());
    }

    // For a fault at a token, measures only up to that token's start, leaving the failed token
    // out. The two faults found after the last token keep the measure already taken.
    BlockReport Fail(BlockFault fault, std::uint32_t atByte, std::uint32_t value) {
        if (bits_ && fault != BlockFault::LiteralsLeftOver &&
            fault != BlockFault::FillBitsNotZero) {
            Measure(tokenStart_);
        }
        report_.fault = fault;
        report_.faultPosition = position_;
        report_.faultByte = atByte;
        report_.faultValue = value;
        return report_;
    }

    std::span<const std::uint8_t> bytes_;
    BlockLayout layout_;
    const std::function<void(const TokenEnd&)>* atTokenEnd_;  // nullptr: nobody to tell
    BlockReport report_;
    std::size_t streamStart_ = 0;
    std::optional<BitWindow> bits_;
    std::uint32_t position_ = 0;
    std::uint32_t literalsTaken_ = 0;
    std::uint64_t tokenStart_ = 0;  // bit of the stream where the token being read starts
};

}  // namespace

BlockReport InspectBlock(std::span<const std::uint8_t> bytes, const BlockLayout& layout) {
    if (layout.noSizeHeader) {
        Bits::RequireUnpackableSize(layout.unpackedSize);
    }
    return Inspector(bytes, layout, nullptr).Run();
}

// The function must hold a target, as calling an empty std::function throws; it is called during
// the inspection, also for tokens before a fault.
BlockReport InspectBlock(std::span<const std::uint8_t> bytes, const BlockLayout& layout,
                         const std::function<void(const TokenEnd&)>& atTokenEnd) {
    if (layout.noSizeHeader) {
        Bits::RequireUnpackableSize(layout.unpackedSize);
    }
    return Inspector(bytes, layout, &atTokenEnd).Run();
}

std::string FaultText(const BlockReport& r) {
    const FaultFigures figures{r.faultPosition, r.faultValue,   r.headerLength,
                               r.literalCount,  r.unpackedSize, r.faultValue};
    std::string text = FaultSentence(r.fault, figures);
    if (FaultHasByte(r.fault)) {
        text += " (byte " + std::to_string(r.faultByte) + ")";
    }
    return text;
}

}  // namespace LZSS
