// fuzz_inspect: any bytes as a block, inspected in the variant and byte order (and, without size
// header, the unpacked size) that the input's first bytes choose, laid out as for fuzz_unpack.
// Inspection must stay inside the bytes (they are exactly as long as they claim, so the
// sanitizers see any stray read), claim no more bytes than there are, and agree with the
// unpacker: a well-formed block unpacks without complaint from exactly its reported bytes, to the
// same data as from all of them, ending where a bit stream of that length fetched in two-byte
// units ends, and Unpack consumes exactly its reported bytes; one byte fewer is never well formed.
// The scan filter must keep every offset at which a well-formed block with a size header starts
// (fuzz_filter checks it over images large enough for the filter's fast paths).
#include "codec/BlockStartFilter.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "korvane/Inspect.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using Fuzz::Require;
using LZSS::ByteArray;

ByteArray Unpack(ByteArray& source, const LZSS::BlockReport& report,
                 const LZSS::BlockLayout& layout, std::uint32_t& end) {
    ByteArray target(layout.noSizeHeader ? layout.unpackedSize : LZSS::MaxUnpackedSize);
    LZSS::TLZ unpacker;
    try {
        end = unpacker.Decompress(source, target, layout.noSizeHeader, layout.bigEndian);
    } catch (const LZSS::CodecError& failure) {
        Fuzz::Fail(std::string("a well-formed block does not unpack: ") + failure.what());
    }
    target.resize(report.unpackedSize);
    return target;
}

void RequireAgreesWithUnpacker(const ByteArray& block, const LZSS::BlockReport& report,
                               const LZSS::BlockLayout& layout) {
    ByteArray exact(block.begin(), block.begin() + report.packedLength);
    ByteArray all = block;
    std::uint32_t endExact = 0;
    std::uint32_t endAll = 0;
    const ByteArray fromExact = Unpack(exact, report, layout, endExact);
    const ByteArray fromAll = Unpack(all, report, layout, endAll);
    Require(fromExact == fromAll, "the block's own bytes unpack to other data than all the bytes");
    Require(endExact == endAll, "the unpacker ends elsewhere with the bytes after the block");
    const std::uint32_t streamStart = report.headerLength + report.literalCount;
    const std::uint32_t units = report.unpackedSize == 0 ? 0 : (report.bitStreamBits + 15) / 16;
    Require(endExact == streamStart + 2 * units, "the unpacker's end is not the reported length");
    ByteArray target(report.unpackedSize);
    const LZSS::UnpackResult unpacked = LZSS::Unpack(all, target, layout);
    Require(unpacked.consumed == report.packedLength && target == fromAll,
            "Unpack's consumed bytes or data are not the inspector's");

    const LZSS::BlockReport again = LZSS::InspectBlock(exact, layout);
    Require(again.WellFormed() && again.packedLength == report.packedLength,
            "the block's own bytes inspect differently");
    exact.pop_back();
    Require(!LZSS::InspectBlock(exact, layout).WellFormed(), "one byte fewer is still well formed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::UnpackInput input = Fuzz::ReadUnpackInput(Fuzz::Bytes(data, size));
    const ByteArray block(input.block.begin(), input.block.end());
    const LZSS::BlockLayout layout{input.noSizeHeader, input.bigEndian, input.targetLength};

    const LZSS::BlockReport report = LZSS::InspectBlock(block, layout);
    Require(report.packedLength <= block.size(), "packed length past the bytes given");
    Require(report.faultByte <= block.size(), "fault placed past the bytes given");
    Require(report.WellFormed() == LZSS::FaultText(report).empty(),
            "fault text and verdict disagree");
    if (report.WellFormed()) {
        Require(report.packedLength ==
                    report.headerLength + report.literalCount + report.bitStreamBytes,
                "packed length is not header, literals and bit stream");
        RequireAgreesWithUnpacker(block, report, layout);
    }

    if (!input.noSizeHeader && !block.empty()) {
        // Made once: building a filter's tables costs more than a run.
        static const LZSS::BlockStartFilter bigEndianFilter(true, 1);
        static const LZSS::BlockStartFilter littleEndianFilter(false, 1);
        const LZSS::BlockStartFilter& filter =
            input.bigEndian ? bigEndianFilter : littleEndianFilter;
        const std::uint64_t kept = filter.Candidates(block, 0, 1);
        Require(!report.WellFormed() || report.unpackedSize == 0 || (kept & 1) != 0,
                "the scan filter ruled out a well-formed block");
    }
    return 0;
}
