// LZSS::Pack: a parse chooses the tokens, then one encoder writes them as a bit stream, collects
// the literal bytes apart and assembles header, literal area and bit stream.
#include "codec/BitWriter.h"
#include "codec/BlockFields.h"
#include "codec/ByteCount.h"
#include "codec/MatchIndex.h"
#include "codec/OptimalParse.h"
#include "codec/Tokens.h"

#include <algorithm>
#include <string>

namespace LZSS {

namespace {

std::string OverLimit(const std::string& what, std::uint64_t actual, std::uint64_t limit) {
    return what + " of " + ByteCount(actual) + " is over the block limit of " + ByteCount(limit) +
           " by " + std::to_string(actual - limit);
}

// A match is taken as soon as the index reports one of at least MinMatchLength bytes, at the
// length it reports; a literal run lasts until a match begins or the data ends. These are the
// answers TLZ::FindMatch's scan gives at every position.
TokenList GreedyParse(const MatchIndex& index, std::uint32_t size) {
    TokenList tokens;
    std::uint32_t position = 0;
    const auto matchAt = [&](std::uint32_t p) {
        const MatchCandidate longest = index.LongestAt(p);
        return longest.length >= MinMatchLength ? longest : MatchCandidate{};
    };
    bool afterMatch = false;
    while (position < size) {
        MatchCandidate match = matchAt(position);
        if (match.length == 0) {
            std::uint32_t run = 0;
            while (position < size && match.length == 0) {
                ++run;
                match = matchAt(++position);
            }
            tokens.push_back(Token::LiteralRun(run));
        } else if (!afterMatch) {
            tokens.push_back(Token::LiteralRun(0));  // a block starts with a literal run
        }
        if (position < size) {
            tokens.push_back(Token::Match(match.offset, match.length));
            position += match.length;
            afterMatch = true;
        }
    }
    if (tokens.empty()) {
        tokens.push_back(Token::LiteralRun(0));
    }
    return tokens;
}

ByteArray Encode(std::span<const std::uint8_t> data, const TokenList& tokens,
                 const BlockLayout& layout) {
    const auto size = static_cast<std::uint32_t>(data.size());
    ByteArray literals;
    ByteArray bitStream;
    literals.reserve(size);
    bitStream.reserve(size / 2 + 16);
    std::uint32_t streamLength = 0;
    std::uint32_t pending = 0;
    std::uint32_t pendingCount = 0;
    Bits::BitWriter bits(bitStream, streamLength, pending, pendingCount);

    std::uint32_t position = 0;
    bool afterMatch = false;
    for (const Token& token : tokens) {
        if (afterMatch) {
            bits.Write(token.IsMatch() ? 1 : 0, 1);  // another match, or a literal run, follows
        }
        if (token.IsMatch()) {
            bits.Write(token.offset, Bits::OffsetWidth(position));
            bits.WriteGamma(token.length - 2);
        } else {
            const auto run = data.subspan(position, token.length);
            literals.insert(literals.end(), run.begin(), run.end());
            bits.WriteGamma(token.length);
        }
        position += token.length;
        afterMatch = token.IsMatch();
    }
    bits.Flush();

    const auto literalCount = static_cast<std::uint32_t>(literals.size());
    if (literalCount > MaxLiteralCount) {
        throw LimitError(OverLimit("A literal area", literalCount, MaxLiteralCount));
    }
    const std::uint32_t headerLength = Bits::HeaderLength(layout.noSizeHeader);
    const std::uint32_t packedLength = headerLength + literalCount + streamLength;
    if (packedLength > MaxPackedLength) {
        throw LimitError(OverLimit("A packed block", packedLength, MaxPackedLength));
    }

    ByteArray block(packedLength);
    std::uint8_t* field = block.data();
    if (!layout.noSizeHeader) {
        Bits::StoreField(field, size, layout.bigEndian);
        field += 2;
    }
    Bits::StoreField(field, literalCount + 2, layout.bigEndian);
    const auto literalArea =
        std::copy(literals.begin(), literals.end(), block.begin() + headerLength);
    std::copy_n(bitStream.begin(), streamLength, literalArea);
    return block;
}

}  // namespace

ByteArray Pack(std::span<const std::uint8_t> data, const BlockLayout& layout, Parse parse) {
    if (data.size() > MaxUnpackedSize) {
        throw LimitError(OverLimit("An input", data.size(), MaxUnpackedSize));
    }
    const MatchIndex index(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const TokenList tokens =
        parse == Parse::Greedy ? GreedyParse(index, size) : OptimalParse(data, index);
    return Encode(data, tokens, layout);
}

}  // namespace LZSS
