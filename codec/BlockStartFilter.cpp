// BlockStartFilter keeps most offsets of a scan away from the inspector: one look at the header
// and a table for every offset, then a branch-free walk of the tokens for the few left.
#include "BlockStartFilter.h"

#include "BitStream.h"

#include <algorithm>
#include <bit>

namespace LZSS {

namespace {

using Bits::BitWindow;
using Bits::GammaCode;
using Bits::PeekGammaOrOverlong;

// The codes of up to 9 bits, which are nearly all codes in noise, come from a table of 512 entries.
constexpr std::uint32_t ShortGammaBits = 9;

std::vector<std::uint16_t> MakeShortGammaTable() {
    std::vector<std::uint16_t> table(std::size_t{1} << ShortGammaBits);
    for (std::uint64_t bits = 0; bits < table.size(); ++bits) {
        const GammaCode code = PeekGammaOrOverlong(bits << (64 - ShortGammaBits));
        if (code.length <= ShortGammaBits) {
            table[bits] = static_cast<std::uint16_t>(code.value << 4 | code.length);
        }
    }
    return table;
}

GammaCode DecodeShortGamma(const std::vector<std::uint16_t>& table, std::uint64_t window) {
    const std::uint32_t entry = table[window >> (64 - ShortGammaBits)];
    if (entry != 0) [[likely]] {
        return {entry >> 4, entry & 15};
    }
    return PeekGammaOrOverlong(window);
}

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
            const GammaCode run = PeekGammaOrOverlong(rest);
            next.bits += run.length;
            next.position += run.value;
            next.literals += run.value;
            next.literalRun = 0;
        } else {
            const std::uint32_t width = Bits::OffsetWidth(done.position);
            if (done.bits + width > FilterBits) {
                return done;
            }
            if (rest >> (64 - width) >= done.position) {
                done.faultPosition = done.position;
                return done;
            }
            const GammaCode length = PeekGammaOrOverlong(rest << width);
            next.bits += width + length.length + 1;  // with the flag after it
            next.position += length.value + 2;
            next.literalRun = ((rest << (width + length.length)) >> 63) == 0 ? 1 : 0;
        }
        if (next.bits > FilterBits || next.position >= NoFault) {
            return done;
        }
        done = next;
    }
}

}  // namespace

BlockStartFilter::BlockStartFilter(bool bigEndian, std::uint32_t minSize)
    : bigEndian_(bigEndian),
      minSize_(minSize),
      largestSize_(std::size_t{1} << FilterBits),
      resume_(std::size_t{1} << FilterBits),
      shortGamma_(MakeShortGammaTable()) {
    for (std::uint32_t bits = 0; bits < largestSize_.size(); ++bits) {
        const StreamStart start = ReadStreamStart(bits);
        largestSize_[bits] = static_cast<std::uint16_t>(
            start.faultPosition == NoFault ? MaxUnpackedSize : start.faultPosition);
        resume_[bits] = start.Resume();
    }
}

namespace {

// The bytes the first look reads from an offset on: the header, up to 65535 literal bytes after
// the stream offset field, and the stream's first two bytes.
constexpr std::size_t FirstLookReach = SizeHeaderLength + 0xFFFF;

template <bool BigEndian>
std::uint32_t FieldAt(const std::uint8_t* at) noexcept {
    return BigEndian ? std::uint32_t{at[0]} << 8 | at[1] : std::uint32_t{at[1]} << 8 | at[0];
}

// The first look for count offsets from first whose every byte it reads lies in the image, as
// for all but the last 64 KiB of it: the rules of MayStart without a bounds test, in the byte
// order fixed at compile time, so that one offset costs a few instructions.
template <bool BigEndian>
std::uint64_t MayStartInside(const std::uint8_t* first, std::size_t count, std::uint32_t minSize,
                             const std::uint16_t* largestSizes) noexcept {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = first + i;
        const std::uint32_t size = FieldAt<BigEndian>(at);
        const std::uint32_t streamOffset = FieldAt<BigEndian>(at + 2);
        const std::uint8_t* stream = at + 2 + streamOffset;
        const std::uint32_t largestSize = largestSizes[std::uint32_t{stream[0]} << 8 | stream[1]];
        const std::uint32_t keep = static_cast<std::uint32_t>(size >= minSize) &
                                   static_cast<std::uint32_t>(streamOffset - 2 <= size) &
                                   static_cast<std::uint32_t>(size <= largestSize);
        mask |= std::uint64_t{keep} << i;
    }
    return mask;
}

}  // namespace

std::uint64_t BlockStartFilter::MayStart(std::span<const std::uint8_t> image, std::size_t first,
                                         std::size_t count) const noexcept {
    const std::size_t length = image.size();
    if (first + count + FirstLookReach <= length) {
        return bigEndian_ ? MayStartInside<true>(image.data() + first, count, minSize_,
                                                 largestSize_.data())
                          : MayStartInside<false>(image.data() + first, count, minSize_,
                                                  largestSize_.data());
    }
    // Near the end: every read checked, bytes past the end read as zeros.
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count && first + i + SizeHeaderLength <= length; ++i) {
        const std::size_t at = first + i;
        const std::uint32_t size = Bits::ReadField(image, at, bigEndian_);
        const std::uint32_t streamOffset = Bits::ReadField(image, at + 2, bigEndian_);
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
        const std::uint32_t largestSize = largestSize_[high << 8 | low];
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
          size_(Bits::ReadField(block, 0, bigEndian)),
          literalsLeft_(Bits::ReadField(block, 2, bigEndian) - 2),
          bits_(block, 2 + std::size_t{literalsLeft_} + 2) {
        bits_.Refill();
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
        bits_.Refill();
        const std::uint64_t window = bits_.Peek();
        const std::uint32_t width = Bits::OffsetWidth(position_);
        // A match's length code follows its offset; a run's code starts the token.
        const std::uint32_t matchMask = 0u - (1 - literalRun_);  // all ones for a match
        const std::uint32_t offsetBits = width & matchMask;
        const auto offset = static_cast<std::uint32_t>((window >> (63 - width)) >> 1);
        const GammaCode code = DecodeShortGamma(gammaTable_, window << offsetBits);
        const auto flag = static_cast<std::uint32_t>((window << (offsetBits + code.length)) >> 63);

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
        bits_.Skip(offsetBits + code.length + flagBits_);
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

}  // namespace LZSS
