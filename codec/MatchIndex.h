// The exact match index behind TLZ::FindMatch.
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
    explicit MatchIndex(std::span<const std::uint8_t> data);
    MatchIndex(const MatchIndex&) = delete;
    MatchIndex& operator=(const MatchIndex&) = delete;
    MatchIndex(MatchIndex&&) noexcept;
    MatchIndex& operator=(MatchIndex&&) noexcept;
    ~MatchIndex();

    MatchCandidate LongestAt(std::uint32_t p) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_;
};

}  // namespace LZSS
