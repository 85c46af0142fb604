// Placeholder: a plain scan; replaced by the suffix-array index.
#include "MatchIndex.h"

#include <vector>

namespace LZSS {

struct MatchIndex::Tables {
    std::vector<std::uint8_t> data;
};

MatchIndex::MatchIndex(std::span<const std::uint8_t> data)
    : tables_(std::make_unique<Tables>(Tables{{data.begin(), data.end()}})) {}
MatchIndex::MatchIndex(MatchIndex&&) noexcept = default;
MatchIndex& MatchIndex::operator=(MatchIndex&&) noexcept = default;
MatchIndex::~MatchIndex() = default;

MatchCandidate MatchIndex::LongestAt(std::uint32_t p) const {
    const auto& d = tables_->data;
    const auto n = static_cast<std::uint32_t>(d.size());
    MatchCandidate best;
    for (std::uint32_t i = 0; i < p; ++i) {
        std::uint32_t l = 0;
        while (p + l < n && d[i + l] == d[p + l]) ++l;
        if (l > best.length) best = {l, i};
    }
    return best;
}

}  // namespace LZSS
