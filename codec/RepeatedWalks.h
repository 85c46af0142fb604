// What the block-start filter remembers from one offset to the next over bytes that repeat: the
// verdicts of its long walks, one per phase of the repeat.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace LZSS {

// A walk of the filter is a deterministic function of the bytes it reads: a walk over the same
// bytes, wherever they lie, reads the same tokens and reaches the same verdict. In a fill of a
// short repeating pattern (16-bit pixels of one colour, a table of one record) a walk may read
// thousands of tokens before its last one fails, at every offset, which made such a fill cost
// tens of microseconds per byte. This memory keeps, for a stretch of bytes found to repeat with a
// period of up to MaxPeriod bytes, the verdict of one long walk per phase of the period; a later
// offset of the same phase whose walk reads only bytes inside the stretch shares that verdict.
// The stretch grows as later offsets need it, by comparing each new byte with the byte one period
// before it, so that a fill costs a few comparisons per offset.
//
// One memory serves one image, scanned from lower offsets to higher ones, on one thread: a scan
// keeps one for each piece it takes.
class RepeatedWalks {
public:
    // The longest period looked for, and the fewest bytes of tokens a walk reads to be offered
    // (shorter walks cost less than looking for their period).
    static constexpr std::size_t MaxPeriod = 256;
    static constexpr std::size_t LongWalkBytes = 256;

    enum class Recall { Unknown, Kept, RuledOut };

    // Whether any stretch is known: while none is, Look has nothing to say and need not be asked.
    bool Active() const noexcept { return period_ != 0; }

    // Whether Look may know a verdict for an offset of image from `from` on: not when no stretch
    // is known, nor when the one known lies in another image or ended before from. While it may
    // not, a walk that the memory is not told of changes nothing.
    bool MayRecall(std::span<const std::uint8_t> image, std::size_t from) const noexcept {
        return Active() && image.data() == image_ && !(ended_ && end_ <= from);
    }

    // The verdict of the walk at image[at], when a remembered walk of the same phase read the
    // same bytes; Unknown when the walk must be taken.
    Recall Look(std::span<const std::uint8_t> image, std::size_t at) noexcept;

    // Keeps the verdict of the walk at image[at], which read only bytes below image[readEnd],
    // when its bytes repeat: in the stretch known, or in one that starts here.
    void Remember(std::span<const std::uint8_t> image, std::size_t at, std::size_t readEnd,
                  bool kept) noexcept;

private:
    struct Verdict {
        std::size_t at = 0;
        std::size_t reach = 0;      // bytes read from at on
        std::uint32_t stretch = 0;  // the stretch it belongs to: 0 for none
        bool kept = false;
    };

    // Whether image[from, end) lies inside the stretch, growing it as far as end when the bytes
    // up to there go on repeating.
    bool Covers(std::span<const std::uint8_t> image, std::size_t from, std::size_t end) noexcept;
    // Starts a stretch at image[at] when image[at, end) repeats with a period of MaxPeriod or
    // less.
    bool StartStretch(std::span<const std::uint8_t> image, std::size_t at,
                      std::size_t end) noexcept;
    Verdict& PhaseOf(std::size_t at) noexcept { return verdicts_[(at - begin_) % period_]; }

    const std::uint8_t* image_ = nullptr;  // the image the stretch lies in
    std::size_t period_ = 0;               // 0 while no stretch is known
    std::size_t begin_ = 0;                // the stretch: image[begin_, end_) repeats every period_
    std::size_t end_ = 0;
    bool ended_ = false;         // a byte at end_ breaks the repeat: the stretch grows no more
    std::uint32_t stretch_ = 0;  // counts the stretches started, so that old verdicts lapse
    std::array<Verdict, MaxPeriod> verdicts_{};  // one per phase of the stretch's period
};

}  // namespace LZSS
