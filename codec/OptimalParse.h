// The parse with the fewest bits, behind TLZ::CompressBest.
#pragma once

#include "codec/MatchIndex.h"
#include "codec/Tokens.h"

#include "korvane/LZSS.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace LZSS {

// The optimal parse with its working memory for inputs of up to `capacity` bytes (about 29 bytes
// each: under 2 MiB for the largest block), claimed and touched when the parser is made: a caller
// that parses many blocks keeps one, so that a parse takes no memory and no page fault. One parse
// at a time.
class OptimalParser {
public:
    explicit OptimalParser(std::size_t capacity = MaxUnpackedSize);
    OptimalParser(const OptimalParser&) = delete;
    OptimalParser& operator=(const OptimalParser&) = delete;
    ~OptimalParser();

    // OptimalParse's tokens for data, written at the end of room (which holds MostTokens of the
    // data's size) and returned there. Throws LimitError for data over the parser's capacity.
    std::span<const Token> Parse(std::span<const std::uint8_t> data, const MatchIndex& index,
                                 std::span<Token> room);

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
