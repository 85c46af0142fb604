// fuzz_matchfinder: the match index and the prefix buckets against the exhaustive scan at every
// position of small inputs. MatchIndex::LongestAt must give what TLZ::FindMatch finds by trying
// every earlier start: the same length and the same (lowest) offset for every match of 3 bytes or
// more, and no match where the scan finds none. Lengths under 3 count as no match, as they do in
// FindMatch. PrefixBuckets::LongestAt must give the same from its key's length on (3, and a long
// key of 5 to 16 bytes taken from the input's first byte), and nothing below.
#include "codec/MatchIndex.h"
#include "codec/PrefixBuckets.h"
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
    LZSS::PrefixBuckets shortKeys(data.size());
    shortKeys.Fill(data, LZSS::MinMatchLength);
    const std::uint32_t longKey = data.empty() ? 5 : 5 + data[0] % 12;
    LZSS::PrefixBuckets longKeys(data.size());
    longKeys.Fill(data, longKey);
    ExhaustiveScan scan(data);
    const auto check = [&](const std::string& finder, std::uint32_t p, LZSS::MatchCandidate found,
                           LZSS::MatchCandidate expected) {
        if (found.length != expected.length || found.offset != expected.offset) {
            Fuzz::Fail(finder + " LongestAt(" + std::to_string(p) + ") of " +
                       std::to_string(data.size()) + " bytes gives length " +
                       std::to_string(found.length) + " from " + std::to_string(found.offset) +
                       ", the scan length " + std::to_string(expected.length) + " from " +
                       std::to_string(expected.offset));
        }
    };
    for (std::uint32_t p = 0; p < data.size(); ++p) {
        const LZSS::MatchCandidate expected = scan.At(p);
        check("MatchIndex", p, AsFindMatchSeesIt(index.LongestAt(p)), expected);
        check("PrefixBuckets(3)", p, shortKeys.LongestAt(p), expected);
        check("PrefixBuckets(" + std::to_string(longKey) + ")", p, longKeys.LongestAt(p),
              expected.length >= longKey ? expected : LZSS::MatchCandidate{});
    }
    return 0;
}
