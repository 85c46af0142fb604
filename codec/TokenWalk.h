// The block-start filter's second look at one block: a walk of its tokens from where the first
// look left it, by the filter's tables. Internal to codec/.
#pragma once

#include "codec/BitReader.h"
#include "codec/BlockFields.h"
#include "codec/FilterTables.h"
#include "codec/FirstLook.h"
#include "korvane/LZSS.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS::Filter {

// A position no block reaches: where a walk goes when a match breaks the offset rule, so that
// the one test of the position ends it.
inline constexpr std::uint32_t RefusedPosition = 0x40000;

// The filter's second look at one block: where its next token starts and what its tokens have
// produced so far. It reads the tokens by the rules that decide nearly every block of noise or
// text (runs and matches in place of each other, offsets below their positions) and stops at
// once when one is broken; the other rules it checks once, at the end: that the tokens end
// exactly at the size, take exactly the literal area and lie inside the bytes. A token past the
// size or the literal area is thus found at the end instead of where it is read, which changes
// no verdict: positions and literals taken only grow. The image and the tables come with every
// call, so that two walks side by side share them in registers.
class TokenWalk {
public:
    // The walk of the block at image[at], whose header the first look passed (so S is at least 2),
    // with the header fields and the entry of the table of stream starts that the first look
    // handed on. The tokens before the entry's resume point passed its offset test already; when
    // they do not reach the end of the data, the walk starts there, at a match.
    TokenWalk(std::size_t at, std::uint32_t headerFields, std::uint32_t streamStart)
        : size_(HeaderFieldsEntry::Size(headerFields)),
          literalsLeft_(HeaderFieldsEntry::StreamOffset(headerFields) - 2),
          bit_((at + SizeHeaderLength + literalsLeft_) * 8) {
        const ResumePoint resume = StreamStartEntry::Resume(streamStart);
        if (resume.position < size_) {
            position_ = resume.position;
            literalsLeft_ -= resume.literals;
            bit_ += resume.bits;
        }
    }

    // Whether the walk stands at the stream's start, before its first literal run: when the
    // resume point was none or lay past the end of the data.
    bool AtStart() const { return position_ == 0; }

    // Whether the walk is still reading: no offset refused and the data not complete yet.
    bool Going() const { return position_ < size_; }

    // Whether the tokens read keep every rule the walk checks. Bits past the end read as zeros,
    // and zeros break a rule at once (a length code without its stop bit), so a walk that strays
    // past the end fails there or ends past it: one look at the end suffices. A match's flag is
    // read with the token after it, so none is counted after the last match.
    bool Fits(std::span<const std::uint8_t> image) const {
        return position_ == size_ && literalsLeft_ == 0 && bit_ <= std::uint64_t{image.size()} * 8;
    }

    // Where the bytes the walk has read end: every read so far took the 64 bits from a bit at or
    // before the next token's first bit.
    std::size_t ReadEnd() const { return static_cast<std::size_t>(bit_ / 8) + 8; }

    // Reads the flag after a match (afterMatch) and the literal run when the flag asks for one,
    // or the stream's first run: afterwards the walk stands at a match, or is done.
    void Lead(std::span<const std::uint8_t> image, const std::uint16_t* leadTable,
              std::uint32_t afterMatch) {
        const std::uint64_t window = Bits::WindowAt(image, bit_);
        const auto nextBits = static_cast<std::uint32_t>(window >> (64 - LeadEntry::Bits));
        const std::uint32_t entry = leadTable[LeadEntry::Index(afterMatch, nextBits)];
        GammaCode lead = LeadEntry::Decode(entry);
        if (entry == 0) [[unlikely]] {
            lead = PeekLead(window, afterMatch);
        }
        position_ += lead.value;
        literalsLeft_ -= lead.value;
        bit_ += lead.length;
    }

    // Reads the match the walk stands at (position_ is at least 1: every stream starts with a
    // run of at least 1), and the flag and literal run after it, when the data goes on. The
    // window holds at least 57 bits: the widest offset and the 13 bits of the match tail table.
    void Step(std::span<const std::uint8_t> image, const std::uint16_t* gammaTable,
              const std::uint16_t* leadTable, const std::uint32_t* tailTable) {
        const std::uint64_t window = Bits::WindowAt(image, bit_);
        const std::uint32_t width = Bits::OffsetWidth(position_);
        const auto offset = static_cast<std::uint32_t>(window >> (64 - width));
        if (offset >= position_) {
            position_ = RefusedPosition;
            return;
        }
        const std::uint64_t tail = window << width;
        const std::uint32_t entry = tailTable[tail >> (64 - MatchTailEntry::Bits)];
        if (entry == 0) [[unlikely]] {
            // A long code: the length by the gamma table or read again, then the lead.
            const std::uint32_t lengthEntry = gammaTable[tail >> (64 - ShortGammaEntry::Bits)];
            const GammaCode length =
                lengthEntry != 0 ? ShortGammaEntry::Decode(lengthEntry)
                                 : Bits::PeekGammaOrOverlong(Bits::WindowAt(image, bit_ + width));
            position_ += length.value + 2;
            bit_ += width + length.length;
            if (position_ < size_) {
                Lead(image, leadTable, 1);
            }
            return;
        }
        position_ += MatchTailEntry::MatchBytes(entry);
        if (position_ >= size_) [[unlikely]] {
            // The data ends with this match: its flag and what follows are not the block's.
            bit_ += width + MatchTailEntry::LengthBits(entry);
            return;
        }
        const std::uint32_t run = MatchTailEntry::Run(entry);
        position_ += run;
        literalsLeft_ -= run;
        bit_ += width + MatchTailEntry::AllBits(entry);
    }

private:
    std::uint32_t size_;
    std::uint32_t literalsLeft_;  // the literal area's bytes not yet taken (wraps when overtaken)
    std::uint64_t bit_;           // the next token's first bit, counted from the image's start
    std::uint32_t position_ = 0;
};

}  // namespace LZSS::Filter
