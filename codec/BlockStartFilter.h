// The scan's first look at every offset of an image: rules out most offsets at which no block
// can start, so that the inspector reads only the few left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace LZSS {

// A fast first look for scans over whole images. Of the offsets of an image it rules out most of
// those at which no well-formed block with a size header, unpacking to at least minSize bytes,
// can start: by the header fields, and by the tokens that the first 16 bits of the bit stream
// hold, whose offsets must lie below their positions whatever follows them. It never rules out
// an offset at which InspectBlock finds such a block; those it keeps still need InspectBlock.
class BlockStartFilter {
public:
    // The processor instructions the filter may use. Fastest takes the first look at eight
    // offsets at once with AVX2 and walks with BMI2, when the processor has them (it is asked
    // once); Portable never does. Both give the same candidates.
    enum class Instructions { Fastest, Portable };

    BlockStartFilter(bool bigEndian, std::uint32_t minSize,
                     Instructions instructions = Instructions::Fastest);

    // Bit i is set when a block may start at image[first + i], for i below count (at most 64).
    std::uint64_t Candidates(std::span<const std::uint8_t> image, std::size_t first,
                             std::size_t count) const noexcept;

    // The first look alone, as Candidates takes it: the offsets it leaves to the walks.
    std::uint64_t FirstLook(std::span<const std::uint8_t> image, std::size_t first,
                            std::size_t count) const noexcept;

    // Whether Candidates takes the AVX2 way.
    bool UsesAvx2() const noexcept { return avx2_; }

private:
    // Candidates in the portable way, and compiled for AVX2 and BMI2 (the portable way where
    // the compiler cannot target them).
    std::uint64_t CandidatesPortable(std::span<const std::uint8_t> image, std::size_t first,
                                     std::size_t count) const noexcept;
    std::uint64_t CandidatesAvx2(std::span<const std::uint8_t> image, std::size_t first,
                                 std::size_t count) const noexcept;

    // What the first look hands to the walks for each offset it keeps, so that a walk reads
    // neither the header nor the table again: the header's fields (size << 16 | stream offset)
    // and the entry of streamStarts_ for the stream's first bits.
    struct Handoff {
        std::array<std::uint32_t, 64> headers;
        std::array<std::uint32_t, 64> starts;
    };

    // The first look: the header fields and the table of the first 16 bits, for every offset
    // without a branch on what the bytes hold (in noise each test passes or fails at random, and
    // mispredicted branches would cost more than the tests); eight offsets at once with AVX2.
    // Fills handoff for every offset it keeps.
    template <bool Avx2>
    std::uint64_t MayStart(std::span<const std::uint8_t> image, std::size_t first,
                           std::size_t count, Handoff& handoff) const noexcept;
    // The second look, at the offsets MayStart kept: reads each block to its end by the rules
    // that decide most of them (offsets below their positions, while reading; tokens ending
    // exactly at the size, runs taking exactly the literal area and no token past the end, at
    // the end).
    std::uint64_t Sift(std::span<const std::uint8_t> image, std::size_t first,
                       std::uint64_t candidates, const Handoff& handoff) const noexcept;

    bool bigEndian_;
    std::uint32_t minSize_;
    bool avx2_;
    // For each value of a bit stream's first 16 bits, what they tell by themselves, in one entry
    // so that the first look and the walk after it read one place: in the top 8 bits the
    // position of a match in them that copies from at or after itself (no larger block can read
    // past it; 255 when they hold none, positions up to 254 being followed), and below them the
    // last match before whose offset every token lies wholly inside the 16 bits (its position,
    // the literals taken and the bits used before it), so that the second look can start there.
    std::vector<std::uint32_t> streamStarts_;
    // For each value of the next 9 bits: the gamma code they start, as value << 4 | length, or 0
    // when the code is longer than 9 bits.
    std::vector<std::uint16_t> shortGamma_;
    // For a match's flag (when one comes first) and the literal run after it, from the next 10
    // bits: the run's value and the bits both take.
    std::vector<std::uint16_t> leadCodes_;
    // For the length code after a match's offset, the flag and the literal run after that, from
    // the next 13 bits: what each step of a walk reads with one lookup.
    std::vector<std::uint32_t> matchTails_;
};

}  // namespace LZSS
