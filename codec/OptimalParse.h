// The parse with the fewest bits, behind TLZ::CompressBest.
#pragma once

#include "codec/MatchIndex.h"
#include "codec/Tokens.h"

#include <cstdint>
#include <memory>
#include <span>

namespace LZSS {

// The optimal parse with its working memory, sized once for the largest block (about 2 MiB,
// claimed when the parser is made, touched as parses need it): a caller that parses many blocks
// keeps one, so that a parse takes no memory. One parse at a time.
class OptimalParser {
public:
    OptimalParser();
    OptimalParser(const OptimalParser&) = delete;
    OptimalParser& operator=(const OptimalParser&) = delete;
    ~OptimalParser();

    // OptimalParse's tokens for data (at most 65535 bytes), into tokens, replacing what it held.
    void Parse(std::span<const std::uint8_t> data, const MatchIndex& index, TokenList& tokens);

private:
    struct Arrays;
    std::unique_ptr<Arrays> arrays_;
};

// Among all valid token sequences for data, one whose bit stream is shortest. Offsets are
// absolute and their width depends only on the position, so only where runs end and how long
// each match is change the cost; each match copies from the index's longest occurrence at its
// position, which holds every shorter length too.
TokenList OptimalParse(std::span<const std::uint8_t> data, const MatchIndex& index);

}  // namespace LZSS
