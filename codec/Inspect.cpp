// InspectBlock: the block's grammar read strictly — a literal run, then matches separated by
// flag bits, a 0 flag leading back to a literal run — with every rule checked at the token that
// could break it. It is the inner loop of a scan over a whole image, so it decodes from a 64-bit
// window and builds no text: FaultText makes the sentence only when someone asks for it.
//
// BlockStartFilter keeps most offsets of a scan away from the inspector: one look at the header
// and a table for every offset, then a branch-free walk of the tokens for the few left.
#include "Inspect.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>

namespace LZSS {

namespace {

// The longest gamma code a block can need is that of 65535: 16 bits below the leading 1, 33 bits
// in all. A code without its stop bit among its first 33 bits stands for more than any block holds.
constexpr std::uint32_t LongestGammaBits = 33;
constexpr std::uint32_t OverlongValue = MaxUnpackedSize + 1;

// The stop bits of gamma codes sit at even places of the stream (0, 2, 4, ... counted from the
// window's top bit); the value bits at the odd places between them.
constexpr std::uint64_t StopPlaces = 0xAAAA'AAAA'AAAA'AAAAull;

std::uint32_t ReadField(std::span<const std::uint8_t> bytes, std::size_t at, bool bigEndian) {
    const std::uint32_t first = bytes[at];
    const std::uint32_t second = bytes[at + 1];
    return bigEndian ? first << 8 | second : second << 8 | first;
}

// The 16 even-indexed bits of x (bit 0, 2, ..., 30) packed into the low 16 bits, in order.
constexpr std::uint32_t EvenBits(std::uint32_t x) {
    x &= 0x5555'5555u;
    x = (x | x >> 1) & 0x3333'3333u;
    x = (x | x >> 2) & 0x0F0F'0F0Fu;
    x = (x | x >> 4) & 0x00FF'00FFu;
    x = (x | x >> 8) & 0x0000'FFFFu;
    return x;
}

// Reads the bit stream, most significant bit first, from a window of the next 64 bits. Bits
// past the end of the bytes read as zero in the window; the caller checks every token's end
// against Available() before it trusts it, so nothing past the end counts.
class BitWindow {
public:
    explicit BitWindow(std::span<const std::uint8_t> stream) : stream_(stream) {}

    std::uint64_t Consumed() const noexcept { return consumed_; }
    std::uint64_t Available() const noexcept { return std::uint64_t{stream_.size()} * 8; }
    bool Holds(std::uint32_t bits) const noexcept { return consumed_ + bits <= Available(); }
    void Skip(std::uint32_t bits) noexcept { consumed_ += bits; }

    // The next 64 bits; at least 57 of them are real stream bits or zeros past the end.
    std::uint64_t Peek() const noexcept {
        const std::size_t at = static_cast<std::size_t>(consumed_ >> 3);
        std::uint64_t word = 0;
        if (at + 8 <= stream_.size()) {
            std::memcpy(&word, stream_.data() + at, sizeof word);
            if constexpr (std::endian::native == std::endian::little) {
                word = __builtin_bswap64(word);
            }
        } else {
            for (std::size_t i = 0; i < 8; ++i) {
                word = word << 8 | (at + i < stream_.size() ? stream_[at + i] : 0u);
            }
        }
        return word << (consumed_ & 7);
    }

private:
    std::span<const std::uint8_t> stream_;
    std::uint64_t consumed_ = 0;
};

// One gamma code at the top of a window: its value (OverlongValue when it has no stop bit
// among its first 33 bits) and its length in bits.
struct Gamma {
    std::uint32_t value;
    std::uint32_t bits;
};

Gamma DecodeGamma(std::uint64_t window) {
    const std::uint64_t stops = window & StopPlaces;
    if ((stops >> (64 - LongestGammaBits)) == 0) {
        return {OverlongValue, LongestGammaBits};
    }
    const auto twiceK = static_cast<std::uint32_t>(std::countl_zero(stops));
    const std::uint32_t k = twiceK / 2;
    // The value bits of the pairs lie at even bit indexes 62, 60, ... of the window, which are the
    // even indexes 30, 28, ... of its upper half; the first pair's bit comes out highest.
    const std::uint32_t valueBits = EvenBits(static_cast<std::uint32_t>(window >> 32));
    const std::uint32_t below = k == 0 ? 0 : valueBits >> (16 - k);
    return {(1u << k) | below, twiceK + 1};
}

// The codes of up to 9 bits, which are nearly all codes in noise, come from a table of 512 entries.
constexpr std::uint32_t ShortGammaBits = 9;

std::vector<std::uint16_t> MakeShortGammaTable() {
    std::vector<std::uint16_t> table(std::size_t{1} << ShortGammaBits);
    for (std::uint64_t bits = 0; bits < table.size(); ++bits) {
        const Gamma code = DecodeGamma(bits << (64 - ShortGammaBits));
        if (code.bits <= ShortGammaBits) {
            table[bits] = static_cast<std::uint16_t>(code.value << 4 | code.bits);
        }
    }
    return table;
}

Gamma DecodeShortGamma(const std::vector<std::uint16_t>& table, std::uint64_t window) {
    const std::uint32_t entry = table[window >> (64 - ShortGammaBits)];
    if (entry != 0) [[likely]] {
        return {entry >> 4, entry & 15};
    }
    return DecodeGamma(window);
}

// The inspection of one block: the figures found so far and where the reader is.
class Inspector {
public:
    Inspector(std::span<const std::uint8_t> bytes, const BlockLayout& layout)
        : bytes_(bytes), layout_(layout) {}

    BlockReport Run() {
        report_.headerLength = layout_.noSizeHeader ? NoSizeHeaderLength : SizeHeaderLength;
        if (bytes_.size() < report_.headerLength) {
            return Fail(BlockFault::HeaderTooShort, 0, Available());
        }
        const std::size_t fieldAt = report_.headerLength - 2;
        report_.unpackedSize =
            layout_.noSizeHeader ? layout_.unpackedSize : ReadField(bytes_, 0, layout_.bigEndian);
        report_.streamOffsetField = ReadField(bytes_, fieldAt, layout_.bigEndian);
        report_.packedLength = report_.headerLength;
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
        if (streamStart_ > bytes_.size()) {
            return Fail(BlockFault::LiteralAreaPastEnd, static_cast<std::uint32_t>(fieldAt),
                        Available());
        }
        report_.packedLength = static_cast<std::uint32_t>(streamStart_);
        bits_.emplace(bytes_.subspan(streamStart_));
        return ReadTokens();
    }

private:
    std::uint32_t Available() const { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint32_t Size() const { return report_.unpackedSize; }

    BlockReport ReadTokens() {
        BitWindow& bits = *bits_;
        if (Size() == 0) {
            // Empty data still has its literal run, of 0 bytes, written as the single bit 1 (the
            // code of 1). The unpacker has no need to read it, but it is part of the block.
            const Gamma run = DecodeGamma(bits.Peek());
            if (!bits.Holds(run.bits)) {
                return FailPastEnd();
            }
            if (run.value != 1) {
                return Fail(BlockFault::LiteralRunPastSize, TokenByte(), run.value);
            }
            bits.Skip(run.bits);
        }
        while (position_ < Size()) {
            tokenStart_ = bits.Consumed();
            const Gamma run = DecodeGamma(bits.Peek());
            if (!bits.Holds(run.bits)) {
                return FailPastEnd();
            }
            if (run.value > Size() - position_) {
                return Fail(BlockFault::LiteralRunPastSize, TokenByte(), run.value);
            }
            if (run.value > report_.literalCount - literalsTaken_) {
                return Fail(BlockFault::LiteralRunPastLiteralArea, TokenByte(), run.value);
            }
            bits.Skip(run.bits);
            position_ += run.value;
            literalsTaken_ += run.value;

            while (position_ < Size()) {
                tokenStart_ = bits.Consumed();
                const std::uint64_t window = bits.Peek();
                const std::uint32_t width = OffsetWidthAt(position_);
                const auto offset = static_cast<std::uint32_t>(window >> (64 - width));
                const Gamma length = DecodeGamma(window << width);
                if (!bits.Holds(width + length.bits)) {
                    return FailPastEnd();
                }
                if (offset >= position_) {
                    return Fail(BlockFault::MatchNotBelowPosition, TokenByte(), offset);
                }
                const std::uint32_t matchLength = length.value + 2;
                if (matchLength > Size() - position_) {
                    return Fail(BlockFault::MatchPastSize, TokenByte(),
                                std::min(matchLength, OverlongValue));
                }
                bits.Skip(width + length.bits);
                position_ += matchLength;
                if (position_ == Size()) {
                    break;
                }
                tokenStart_ = bits.Consumed();
                if (!bits.Holds(1)) {
                    return FailPastEnd();
                }
                const bool anotherMatch = (window << (width + length.bits)) >> 63 != 0;
                bits.Skip(1);
                if (!anotherMatch) {
                    break;
                }
            }
        }
        tokenStart_ = bits.Consumed();
        Measure(tokenStart_);
        if (literalsTaken_ != report_.literalCount) {
            return Fail(BlockFault::LiteralsLeftOver, report_.headerLength + literalsTaken_,
                        report_.literalCount - literalsTaken_);
        }
        const auto usedInLastByte = static_cast<std::uint32_t>(tokenStart_ & 7);
        if (usedInLastByte != 0 && (bits.Peek() >> (64 - (8 - usedInLastByte))) != 0) {
            return Fail(BlockFault::FillBitsNotZero, report_.packedLength - 1, 0);
        }
        return report_;
    }

    // The offset width: the number of significant bits of p (below 65536 here).
    static std::uint32_t OffsetWidthAt(std::uint32_t p) {
        return static_cast<std::uint32_t>(std::bit_width(p));
    }

    std::uint32_t TokenByte() const {
        return static_cast<std::uint32_t>(streamStart_ + (tokenStart_ >> 3));
    }

    void Measure(std::uint64_t bitsUsed) {
        report_.bitStreamBits = static_cast<std::uint32_t>(bitsUsed);
        report_.bitStreamBytes = static_cast<std::uint32_t>((bitsUsed + 7) / 8);
        report_.packedLength = static_cast<std::uint32_t>(streamStart_) + report_.bitStreamBytes;
    }

    BlockReport FailPastEnd() {
        return Fail(BlockFault::BitStreamPastEnd, TokenByte(), Available());
    }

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
    BlockReport report_;
    std::size_t streamStart_ = 0;
    std::optional<BitWindow> bits_;
    std::uint32_t position_ = 0;
    std::uint32_t literalsTaken_ = 0;
    std::uint64_t tokenStart_ = 0;  // bit of the stream where the token being read starts
};

// ---- The scan filter

// How many leading bits of a bit stream the filter's table looks at, and the entry for "no match
// in them copies from at or after itself".
constexpr std::uint32_t FilterBits = 16;
constexpr std::uint8_t NoFault = 255;

// What the first 16 bits of a bit stream tell by themselves: the position of the first match in
// them whose offset is not below its position (NoFault when there is none), and where the tokens
// wholly inside them end: the position and literal count reached, the bits they use, and whether
// a literal run comes next. Sizes and the literal area are not known here.
struct StreamStart {
    std::uint32_t faultPosition = NoFault;
    std::uint32_t position = 0;
    std::uint32_t literals = 0;
    std::uint32_t bits = 0;
    std::uint32_t literalRun = 1;

    // Packed for the table: position, literals, bits and the next token's kind.
    std::uint32_t Resume() const {
        return position | literals << 8 | bits << 16 | literalRun << 21;
    }
};

StreamStart ReadStreamStart(std::uint32_t first16) {
    const std::uint64_t window = std::uint64_t{first16} << (64 - FilterBits);
    StreamStart done;
    for (;;) {
        const std::uint64_t rest = window << done.bits;
        StreamStart next = done;
        if (done.literalRun != 0) {
            const Gamma run = DecodeGamma(rest);
            next.bits += run.bits;
            next.position += run.value;
            next.literals += run.value;
            next.literalRun = 0;
        } else {
            const auto width = static_cast<std::uint32_t>(std::bit_width(done.position));
            if (done.bits + width > FilterBits) {
                return done;
            }
            if (rest >> (64 - width) >= done.position) {
                done.faultPosition = done.position;
                return done;
            }
            const Gamma length = DecodeGamma(rest << width);
            next.bits += width + length.bits + 1;  // with the flag after it
            next.position += length.value + 2;
            next.literalRun = ((rest << (width + length.bits)) >> 63) == 0 ? 1 : 0;
        }
        if (next.bits > FilterBits || next.position >= NoFault) {
            return done;
        }
        done = next;
    }
}

std::string Bytes(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string LengthText(std::uint32_t length) {
    return length > MaxUnpackedSize ? "more than " + Bytes(MaxUnpackedSize) : Bytes(length);
}

}  // namespace

BlockReport InspectBlock(std::span<const std::uint8_t> bytes, const BlockLayout& layout) {
    if (layout.noSizeHeader && layout.unpackedSize > MaxUnpackedSize) {
        throw LimitError("An unpacked size of " + std::to_string(layout.unpackedSize) +
                         " bytes is over the block limit of " + std::to_string(MaxUnpackedSize) +
                         " bytes");
    }
    return Inspector(bytes, layout).Run();
}

BlockStartFilter::BlockStartFilter(bool bigEndian, std::uint32_t minSize)
    : bigEndian_(bigEndian),
      minSize_(minSize),
      faultPosition_(std::size_t{1} << FilterBits),
      resume_(std::size_t{1} << FilterBits),
      shortGamma_(MakeShortGammaTable()) {
    for (std::uint32_t bits = 0; bits < faultPosition_.size(); ++bits) {
        const StreamStart start = ReadStreamStart(bits);
        faultPosition_[bits] = static_cast<std::uint8_t>(start.faultPosition);
        resume_[bits] = start.Resume();
    }
}

std::uint64_t BlockStartFilter::MayStart(std::span<const std::uint8_t> image, std::size_t first,
                                         std::size_t count) const noexcept {
    const std::size_t length = image.size();
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count && first + i + SizeHeaderLength <= length; ++i) {
        const std::size_t at = first + i;
        const std::uint32_t size = ReadField(image, at, bigEndian_);
        const std::uint32_t streamOffset = ReadField(image, at + 2, bigEndian_);
        const std::size_t streamAt = at + 2 + streamOffset;
        // S - 2 wraps around for S below 2, which then fails the literal count test too.
        const std::uint32_t headerHolds = static_cast<std::uint32_t>(size >= minSize_) &
                                          static_cast<std::uint32_t>(streamOffset - 2 <= size) &
                                          static_cast<std::uint32_t>(streamAt <= length);
        // The stream's first two bytes, zero past the end: a token that needs them fails there
        // anyway. The index is clamped and the byte masked, so that nothing is read past the end.
        const auto byteAt = [&](std::size_t index) {
            const std::uint32_t inside = 0u - static_cast<std::uint32_t>(index < length);
            return image[std::min(index, length - 1)] & inside;
        };
        const std::uint32_t high = byteAt(streamAt);
        const std::uint32_t low = byteAt(streamAt + 1);
        const std::uint32_t fault = faultPosition_[high << 8 | low];
        const std::uint32_t largestSize = fault == NoFault ? MaxUnpackedSize : fault;
        const std::uint32_t keep = headerHolds & static_cast<std::uint32_t>(size <= largestSize);
        mask |= std::uint64_t{keep} << i;
    }
    return mask;
}

namespace {

// The filter's second look at one block: where its bit stream is read, and what its tokens have
// produced so far.
class TokenWalk {
public:
    // The walk of the block at the start of block, whose header MayStart passed. The tokens
    // wholly inside the first 16 bits passed MayStart's offset test already; when they do not
    // reach the end of the data, take more than the literal area or run past the bytes, the walk
    // starts after them.
    TokenWalk(std::span<const std::uint8_t> block, bool bigEndian,
              const std::vector<std::uint32_t>& resumeTable,
              const std::vector<std::uint16_t>& gammaTable)
        : gammaTable_(gammaTable),
          size_(ReadField(block, 0, bigEndian)),
          literalsLeft_(ReadField(block, 2, bigEndian) - 2),
          bits_(block.subspan(2 + std::size_t{literalsLeft_} + 2)) {
        const std::uint32_t resume = resumeTable[bits_.Peek() >> (64 - FilterBits)];
        const std::uint32_t position = resume & 0xFF;
        const std::uint32_t literalsTaken = resume >> 8 & 0xFF;
        const std::uint32_t skipped = resume >> 16 & 0x1F;
        if (position < size_ && literalsTaken <= literalsLeft_ && bits_.Holds(skipped)) {
            bits_.Skip(skipped);
            position_ = position;
            literalsLeft_ -= literalsTaken;
            literalRun_ = resume >> 21 & 1;
        }
    }

    // Whether the walk is still reading: no rule broken and the data not complete yet.
    bool Going() const { return fits_ != 0 && position_ < size_; }
    // Whether every token read so far kept the rules and lies inside the bytes. Bits past the
    // end read as zeros, and zeros break a rule at once (a length code without its stop bit), so
    // a walk that strays past the end fails there or ends past it: one look at the end suffices.
    bool Fits() const {
        return fits_ != 0 && bits_.Consumed() - flagBits_ <= bits_.Available();
    }

    // Reads the next token, run or match alike: both readings are made and the token's kind
    // picks one, so that no branch but the rare long length code depends on the bits.
    void Step() {
        const std::uint64_t window = bits_.Peek();
        const auto width = static_cast<std::uint32_t>(std::bit_width(position_));
        // A match's length code follows its offset; a run's code starts the token.
        const std::uint32_t matchMask = 0u - (1 - literalRun_);  // all ones for a match
        const std::uint32_t offsetBits = width & matchMask;
        const auto offset = static_cast<std::uint32_t>((window >> (63 - width)) >> 1);
        const Gamma code = DecodeShortGamma(gammaTable_, window << offsetBits);
        const auto flag = static_cast<std::uint32_t>((window << (offsetBits + code.bits)) >> 63);

        const std::uint32_t length = code.value + (2 & matchMask);
        const std::uint32_t sourceFits = literalRun_ != 0
                                             ? static_cast<std::uint32_t>(length <= literalsLeft_)
                                             : static_cast<std::uint32_t>(offset < position_);
        fits_ = static_cast<std::uint32_t>(length <= size_ - position_) & sourceFits;
        literalsLeft_ -= length & (0u - literalRun_);
        position_ += length;
        // A match is followed by its flag unless it completes the data; the walk reads on as if
        // it did not, and Fits takes the flag back off at the end.
        flagBits_ = 1 & matchMask;
        bits_.Skip(offsetBits + code.bits + flagBits_);
        literalRun_ = matchMask & (1 - flag);
    }

private:
    const std::vector<std::uint16_t>& gammaTable_;
    std::uint32_t size_;
    std::uint32_t literalsLeft_;
    BitWindow bits_;
    std::uint32_t position_ = 0;
    std::uint32_t literalRun_ = 1;  // 1: a literal run comes next; 0: a match
    std::uint32_t fits_ = 1;
    std::uint32_t flagBits_ = 0;  // the flag bit the last token was given, 1 after a match
};

}  // namespace

// A walk is a chain in which each token waits for the one before; two walks side by side let the
// processor overlap their chains.
std::uint64_t BlockStartFilter::Sift(std::span<const std::uint8_t> image, std::size_t first,
                                     std::uint64_t candidates) const noexcept {
    std::uint64_t kept = 0;
    const auto next = [&] {
        const int place = std::countr_zero(candidates);
        candidates &= candidates - 1;
        return place;
    };
    const auto walkAt = [&](int place) {
        return TokenWalk(image.subspan(first + static_cast<std::size_t>(place)), bigEndian_,
                         resume_, shortGamma_);
    };
    while (candidates != 0) {
        const int placeA = next();
        TokenWalk a = walkAt(placeA);
        if (candidates == 0) {
            while (a.Going()) {
                a.Step();
            }
            kept |= std::uint64_t{a.Fits()} << placeA;
            break;
        }
        const int placeB = next();
        TokenWalk b = walkAt(placeB);
        while (a.Going() && b.Going()) {
            a.Step();
            b.Step();
        }
        while (a.Going()) {
            a.Step();
        }
        while (b.Going()) {
            b.Step();
        }
        kept |= std::uint64_t{a.Fits()} << placeA | std::uint64_t{b.Fits()} << placeB;
    }
    return kept;
}

std::uint64_t BlockStartFilter::Candidates(std::span<const std::uint8_t> image, std::size_t first,
                                           std::size_t count) const noexcept {
    return Sift(image, first, MayStart(image, first, count));
}

std::string FaultText(const BlockReport& r) {
    const std::string at = " at position " + std::to_string(r.faultPosition);
    const std::string where = " (byte " + std::to_string(r.faultByte) + ")";
    switch (r.fault) {
    case BlockFault::None: return "";
    case BlockFault::HeaderTooShort:
        return Bytes(r.faultValue) + (r.faultValue == 1 ? " is" : " are") + " too few for the " +
               std::to_string(r.headerLength) + "-byte header";
    case BlockFault::StreamOffsetTooSmall:
        return "the stream offset field holds " + std::to_string(r.faultValue) +
               ", below the least value 2" + where;
    case BlockFault::LiteralAreaOverSize:
        return "the literal area of " + Bytes(r.literalCount) +
               " is larger than the unpacked size of " + Bytes(r.unpackedSize) + where;
    case BlockFault::LiteralAreaPastEnd:
        return "the literal area of " + Bytes(r.literalCount) + " reaches past the end of the " +
               Bytes(r.faultValue) + " available" + where;
    case BlockFault::BitStreamPastEnd:
        return "the bit stream runs past the end of the " + Bytes(r.faultValue) + " available" +
               at + where;
    case BlockFault::LiteralRunPastLiteralArea:
        return "a literal run of " + LengthText(r.faultValue) + at +
               " takes bytes past the end of the literal area of " + Bytes(r.literalCount) + where;
    case BlockFault::LiteralRunPastSize:
        return "a literal run of " + LengthText(r.faultValue) + at +
               " reaches past the unpacked size of " + Bytes(r.unpackedSize) + where;
    case BlockFault::MatchNotBelowPosition:
        return "a match" + at + " copies from offset " + std::to_string(r.faultValue) +
               ", which is not below its position" + where;
    case BlockFault::MatchPastSize:
        return "a match of " + LengthText(r.faultValue) + at +
               " reaches past the unpacked size of " + Bytes(r.unpackedSize) + where;
    case BlockFault::LiteralsLeftOver:
        return "the data is complete with " + Bytes(r.faultValue) +
               " of the literal area left over" + where;
    case BlockFault::FillBitsNotZero:
        return "the fill bits after the last token are not zero" + where;
    }
    return "";
}

}  // namespace LZSS
