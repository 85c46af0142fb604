// fuzz_filter: the block-start filter over an image of 128 KiB and more, laid out from the input
// (FuzzInput.h), checked against the inspector as a scan uses them: every offset at which
// InspectBlock finds a well-formed block with a size header, unpacking to at least the filter's
// least size, must be a candidate. The filter's AVX2 way and its portable way must give the same
// candidates. The payload recurs across the image, so that a block in it is met both where the
// filter reads without bounds tests (65,540 bytes and more before the image's end) and in the
// last 64 KiB, where every read is checked.
#include "codec/BlockStartFilter.h"
#include "codec/Inspect.h"
#include "codec/LZSS.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::FilterInput input = Fuzz::ReadFilterInput(Fuzz::Bytes(data, size));
    const ByteArray image = LayOut(input);
    const std::uint32_t minSize = input.MinSize();
    const BlockStartFilter fastest(input.bigEndian, minSize,
                                   BlockStartFilter::Instructions::Fastest);
    const BlockStartFilter portable(input.bigEndian, minSize,
                                    BlockStartFilter::Instructions::Portable);
    const LZSS::BlockLayout layout{false, input.bigEndian, 0};
    for (std::size_t first = 0; first < image.size(); first += 64) {
        const std::size_t count = std::min<std::size_t>(64, image.size() - first);
        const std::uint64_t kept = fastest.Candidates(image, first, count);
        Require(kept == portable.Candidates(image, first, count),
                "the AVX2 and the portable filter give different candidates");
        for (std::size_t i = 0; i < count; ++i) {
            if ((kept >> i & 1) != 0) {
                continue;
            }
            const LZSS::BlockReport report =
                LZSS::InspectBlock(std::span(image).subspan(first + i), layout);
            if (report.WellFormed() && report.unpackedSize >= minSize) {
                Fuzz::Fail("the scan filter ruled out a well-formed block at offset " +
                           std::to_string(first + i));
            }
        }
    }
    return 0;
}
