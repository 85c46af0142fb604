// fuzz_matchfinder: the match index and the trigram buckets against the exhaustive scan at every
// position of small inputs. MatchIndex::LongestAt and TrigramBuckets::LongestAt must give what
// TLZ::FindMatch finds by trying every earlier start: the same length and the same (lowest) offset
// for every match of 3 bytes or more, and no match where the scan finds none. Lengths under 3
// count as no match, as they do in FindMatch.
#include "codec/MatchIndex.h"
#include "codec/TrigramBuckets.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

using LZSS::ByteArray;

// The exhaustive scan: FindMatch on a TLZ without an index.
class ExhaustiveScan {
public:
    explicit ExhaustiveScan(ByteArray& data) {
        scan_.Unpacked = &data;
        scan_.UnpackedSize = static_cast<std::uint32_t>(data.size());
    }

    LZSS::MatchCandidate At(std::uint32_t p) {
        scan_.Position = p;
        if (!scan_.FindMatch()) {
            return {};
        }
        return {scan_.MatchLength, scan_.MatchOffset};
    }

private:
    LZSS::TLZ scan_;
};

// What FindMatch makes of an index's answer: a match only from 3 bytes on.
LZSS::MatchCandidate AsFindMatchSeesIt(LZSS::MatchCandidate candidate) {
    return candidate.length >= LZSS::MinMatchLength ? candidate : LZSS::MatchCandidate{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    ByteArray data = Fuzz::ReadMatchFinderInput(Fuzz::Bytes(bytes, size)).Data();
    const LZSS::MatchIndex index{std::span<const std::uint8_t>(data)};
    LZSS::TrigramBuckets buckets(data.size());
    buckets.Fill(data);
    ExhaustiveScan scan(data);
    const auto check = [&](const char* finder, std::uint32_t p, LZSS::MatchCandidate found,
                           LZSS::MatchCandidate expected) {
        if (found.length != expected.length || found.offset != expected.offset) {
            Fuzz::Fail(std::string(finder) + " LongestAt(" + std::to_string(p) + ") of " +
                       std::to_string(data.size()) + " bytes gives length " +
                       std::to_string(found.length) + " from " + std::to_string(found.offset) +
                       ", the scan length " + std::to_string(expected.length) + " from " +
                       std::to_string(expected.offset));
        }
    };
    for (std::uint32_t p = 0; p < data.size(); ++p) {
        const LZSS::MatchCandidate expected = scan.At(p);
        check("MatchIndex", p, AsFindMatchSeesIt(index.LongestAt(p)), expected);
        check("TrigramBuckets", p, buckets.LongestAt(p), expected);
    }
    return 0;
}
