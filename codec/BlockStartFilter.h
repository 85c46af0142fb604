// The scan's first look at every offset of an image: rules out most offsets at which no block
// can start, so that the inspector reads only the few left.
#pragma once

#include "RepeatedWalks.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS {

namespace Filter {
struct Tables;
}

// A fast first look for scans over whole images. Of the offsets of an image it rules out most of
// those at which no well-formed block with a size header, unpacking to at least minSize bytes,
// can start: by the header fields, and by the tokens that the first 16 bits of the bit stream
// hold, whose offsets must lie below their positions whatever follows them. It never rules out
// an offset at which InspectBlock finds such a block; those it keeps still need InspectBlock.
class BlockStartFilter {
public:
    // The processor instructions the filter may use. Fastest takes the first look at eight
    // offsets at once with AVX2 and walks with BMI2 (the walks of a run's candidates sixteen at a
    // time with AVX-512, or eight with AVX2), when the processor has them (it is asked once, and
    // the codec's tests can hold the portable way for a while); Avx2 does the same but never
    // takes AVX-512; Portable never takes any of them. All give the same candidates.
    enum class Instructions { Fastest, Avx2, Portable };

    BlockStartFilter(bool bigEndian, std::uint32_t minSize,
                     Instructions instructions = Instructions::Fastest);

    // Bit i is set when a block may start at image[first + i], for i below count (at most 64).
    // A scan over a whole image passes the same memory with every call, from lower offsets to
    // higher ones, so that fills of a repeating pattern cost no more than other bytes; the
    // candidates are the same with it and without. Only the offsets whose bits are set in
    // wanted are looked at (a scan of aligned offsets asks for those alone); the others are
    // never candidates.
    std::uint64_t Candidates(std::span<const std::uint8_t> image, std::size_t first,
                             std::size_t count, RepeatedWalks& repeats,
                             std::uint64_t wanted = ~std::uint64_t{0}) const noexcept;
    std::uint64_t Candidates(std::span<const std::uint8_t> image, std::size_t first,
                             std::size_t count) const noexcept;

    // The most offsets CandidatesInRun takes at once: enough that the lanes rarely wait for the
    // last walks of a run, few enough that the run's handoff and queue stay in the first-level
    // cache.
    static constexpr std::size_t RunLength = 2048;

    // Candidates for a run of count offsets (at most RunLength) from first, the same as
    // Candidates gives for each 64 of them in turn: bit i of candidates[c] is set when a block
    // may start at image[first + 64c + i], of those whose bit i of wanted[c] is set. Both hold
    // at least (count + 63) / 64 masks; those after them are left as they are. The fast ways walk
    // the candidates of a whole run eight or sixteen at a time, which 64 offsets, with about a
    // dozen candidates in noise, are too few for.
    void CandidatesInRun(std::span<const std::uint8_t> image, std::size_t first, std::size_t count,
                         RepeatedWalks& repeats, std::span<const std::uint64_t> wanted,
                         std::span<std::uint64_t> candidates) const noexcept;

    // The first look alone, as Candidates takes it: the offsets it leaves to the walks.
    std::uint64_t FirstLook(std::span<const std::uint8_t> image, std::size_t first,
                            std::size_t count) const noexcept;

    // Whether Candidates takes the AVX2 way, and whether CandidatesInRun walks with AVX-512.
    bool UsesAvx2() const noexcept { return avx2_; }
    bool UsesAvx512() const noexcept { return avx512_; }

private:
    // Candidates in the portable way, and compiled for AVX2 and BMI2 (the portable way where
    // the compiler cannot target them).
    std::uint64_t CandidatesPortable(std::span<const std::uint8_t> image, std::size_t first,
                                     std::size_t count, RepeatedWalks& repeats,
                                     std::uint64_t wanted) const noexcept;
    void CandidatesInRunPortable(std::span<const std::uint8_t> image, std::size_t first,
                                 std::size_t count, RepeatedWalks& repeats,
                                 std::span<const std::uint64_t> wanted,
                                 std::span<std::uint64_t> candidates) const noexcept;
    std::uint64_t CandidatesAvx2(std::span<const std::uint8_t> image, std::size_t first,
                                 std::size_t count, RepeatedWalks& repeats,
                                 std::uint64_t wanted) const noexcept;
    void CandidatesInRunAvx2(std::span<const std::uint8_t> image, std::size_t first,
                             std::size_t count, RepeatedWalks& repeats,
                             std::span<const std::uint64_t> wanted,
                             std::span<std::uint64_t> candidates) const noexcept;
    void CandidatesInRunAvx512(std::span<const std::uint8_t> image, std::size_t first,
                               std::size_t count, RepeatedWalks& repeats,
                               std::span<const std::uint64_t> wanted,
                               std::span<std::uint64_t> candidates) const noexcept;
    // The run's first look, its walks in lanes of Lanes (8 or 16) and what they leave to the
    // scalar walk: the body of both ways of runs.
    template <int Lanes>
    void CandidatesInLanes(std::span<const std::uint8_t> image, std::size_t first,
                           std::size_t count, RepeatedWalks& repeats,
                           std::span<const std::uint64_t> wanted,
                           std::span<std::uint64_t> candidates) const noexcept;

    bool bigEndian_;
    std::uint32_t minSize_;
    bool avx2_;
    bool avx512_;
    // The lookup tables every filter shares, built once for the program.
    const Filter::Tables* tables_;
};

}  // namespace LZSS
