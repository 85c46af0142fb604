// Placeholder until the shortest-path parse lands.
#include "OptimalParse.h"

namespace LZSS {

TokenList OptimalParse(std::span<const std::uint8_t> data, const MatchIndex& index) {
    TokenList tokens;
    const auto n = static_cast<std::uint32_t>(data.size());
    std::uint32_t p = 0;
    std::uint32_t run = 0;
    while (p < n) {
        const MatchCandidate m = index.LongestAt(p);
        if (p > 0 && m.length >= 3) {
            if (run > 0 || tokens.empty()) tokens.push_back(Token::LiteralRun(run));
            run = 0;
            tokens.push_back(Token::Match(m.offset, m.length));
            p += m.length;
        } else {
            ++run;
            ++p;
        }
    }
    if (run > 0 || tokens.empty()) tokens.push_back(Token::LiteralRun(run));
    return tokens;
}

}  // namespace LZSS
