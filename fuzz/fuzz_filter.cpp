// fuzz_filter: the block-start filter over an image of 128 KiB and more, laid out from the input
// (FuzzInput.h), checked against the inspector as a scan uses them: every offset at which
// InspectBlock finds a well-formed block with a size header, unpacking to at least the filter's
// least size, must be a candidate. The filter's fast ways, its runs walked in lanes of AVX-512 and
// of AVX2, asked for runs of offsets as a scan asks, and its portable way, 64 offsets at a time,
// must give the same candidates. The payload
// recurs across the image, so that a block in it is met both where the filter reads without
// bounds tests (65,540 bytes and more before the image's end) and in the last 64 KiB, where
// every read is checked. The image ends right before a page that may not be read, so that a
// read past its end (by a gather, which the address sanitizer does not see) faults.
#include "codec/BlockStartFilter.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "tests/support/GuardedBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using Fuzz::Require;
using LZSS::BlockStartFilter;
using LZSS::ByteArray;

// The payload end to end, each copy followed by gap bytes of filler from a fixed xorshift
// sequence; all filler when the payload is empty.
ByteArray LayOut(const Fuzz::FilterInput& input) {
    ByteArray image(input.ImageLength());
    std::uint32_t state = 0x9E3779B9;
    const auto filler = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state >> 24);
    };
    std::size_t at = 0;
    while (at < image.size()) {
        const std::size_t copied = std::min(input.payload.size(), image.size() - at);
        std::copy_n(input.payload.begin(), copied, image.begin() + static_cast<std::ptrdiff_t>(at));
        at += copied;
        const std::size_t gap = input.payload.empty() ? image.size() - at : input.gap;
        for (std::size_t i = 0; i < gap && at < image.size(); ++i) {
            image[at++] = filler();
        }
    }
    return image;
}

// The inspector's verdicts at every offset of a laid-out image, taken once per byte pattern:
// with no gap the image repeats the payload, so that an offset one payload after another reads
// the same bytes, and reaches the same verdict, as long as what it reads lies in the image.
// Without this, a payload whose blocks read far before they fail would cost a whole inspection
// at every offset.
class Verdicts {
public:
    Verdicts(std::span<const std::uint8_t> image, const Fuzz::FilterInput& input)
        : image_(image),
          layout_{false, input.bigEndian, 0},
          minSize_(input.MinSize()),
          period_(input.gap == 0 ? input.payload.size() : 0),
          judged_(image.size()) {}

    // Whether a well-formed block unpacking to at least the least size starts at image[at].
    // Asked from lower offsets to higher ones.
    bool WellFormedAt(std::size_t at) {
        if (period_ != 0 && at >= period_) {
            const Judged& before = judged_[at - period_];
            if (before.readEnd != 0 && before.readEnd + period_ <= image_.size()) {
                return Keep(at, before.readEnd + period_, before.wellFormed);
            }
        }
        const LZSS::BlockReport report = LZSS::InspectBlock(image_.subspan(at), layout_);
        // The inspector reads no further than the end of the item it stopped at, which its
        // figures put at most a few bytes past the larger of the packed length and the fault's
        // byte; the margin takes in the longest item.
        const std::size_t readEnd =
            at + std::max<std::size_t>(report.packedLength, report.faultByte) + 16;
        return Keep(at, readEnd, report.WellFormed() && report.unpackedSize >= minSize_);
    }

private:
    struct Judged {
        std::size_t readEnd = 0;  // 0 while not judged
        bool wellFormed = false;
    };

    bool Keep(std::size_t at, std::size_t readEnd, bool wellFormed) {
        judged_[at] = {readEnd, wellFormed};
        return wellFormed;
    }

    std::span<const std::uint8_t> image_;
    LZSS::BlockLayout layout_;
    std::uint32_t minSize_;
    std::size_t period_;
    std::vector<Judged> judged_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::FilterInput input = Fuzz::ReadFilterInput(Fuzz::Bytes(data, size));
    const TestSupport::GuardedBytes guarded(LayOut(input));
    const std::span<const std::uint8_t> image = guarded.Bytes();
    const std::uint32_t minSize = input.MinSize();
    const BlockStartFilter fastest(input.bigEndian, minSize,
                                   BlockStartFilter::Instructions::Fastest);
    const BlockStartFilter avx2(input.bigEndian, minSize, BlockStartFilter::Instructions::Avx2);
    const BlockStartFilter portable(input.bigEndian, minSize,
                                    BlockStartFilter::Instructions::Portable);
    Verdicts verdicts(image, input);
    // Each way remembers its repeated walks across the image, as a scan does. The fast ways (in
    // lanes of AVX-512 where the processor has it, and of AVX2) are asked for runs of offsets, as
    // a scan asks them; the portable way 64 offsets at a time.
    LZSS::RepeatedWalks fastestRepeats;
    LZSS::RepeatedWalks avx2Repeats;
    LZSS::RepeatedWalks portableRepeats;
    constexpr std::size_t Run = BlockStartFilter::RunLength;
    const std::vector<std::uint64_t> wanted(Run / 64, ~std::uint64_t{0});
    std::vector<std::uint64_t> run(Run / 64);
    std::vector<std::uint64_t> avx2Run(Run / 64);
    for (std::size_t runFirst = 0; runFirst < image.size(); runFirst += Run) {
        const std::size_t runCount = std::min(Run, image.size() - runFirst);
        fastest.CandidatesInRun(image, runFirst, runCount, fastestRepeats, wanted, run);
        avx2.CandidatesInRun(image, runFirst, runCount, avx2Repeats, wanted, avx2Run);
        Require(run == avx2Run, "the lanes of AVX-512 and of AVX2 give different candidates");
        for (std::size_t first = runFirst; first < runFirst + runCount; first += 64) {
            const std::size_t count = std::min<std::size_t>(64, runFirst + runCount - first);
            const std::uint64_t kept = run[(first - runFirst) / 64];
            Require(kept == portable.Candidates(image, first, count, portableRepeats),
                    "the fast and the portable filter give different candidates");
            for (std::size_t i = 0; i < count; ++i) {
                if ((kept >> i & 1) != 0) {
                    continue;
                }
                if (verdicts.WellFormedAt(first + i)) {
                    Fuzz::Fail("the scan filter ruled out a well-formed block at offset " +
                               std::to_string(first + i));
                }
            }
        }
    }
    return 0;
}
