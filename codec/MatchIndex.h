// The exact match index behind the packer: the answers of TLZ::FindMatch for a whole input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace LZSS {

struct MatchCandidate {
    std::uint32_t length = 0;  // 0 when no earlier position shares even one byte
    std::uint32_t offset = 0;
};

// Built once over the whole input, answers for any position p the longest earlier occurrence
// of the bytes at p: the largest length l such that some i < p has data[i, i+l) == data[p, p+l)
// (the occurrence may overlap p; p + l never passes the data's end), and among all such i the
// lowest. This is exactly what a scan of every earlier start returns.
class MatchIndex {
public:
    // Computes every answer for data at once; the index keeps no reference to data and holds
    // 4 bytes per input byte. Throws LimitError for more than 65536 bytes (positions and
    // lengths are kept in 16 bits; a block holds at most 65535).
    explicit MatchIndex(std::span<const std::uint8_t> data);
    MatchIndex(const MatchIndex&) = delete;
    MatchIndex& operator=(const MatchIndex&) = delete;
    MatchIndex(MatchIndex&&) noexcept;
    MatchIndex& operator=(MatchIndex&&) noexcept;
    ~MatchIndex();

    // The answer for position p; at or past the end of the data, length 0.
    MatchCandidate LongestAt(std::uint32_t p) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace LZSS
