// LZSS::Pack: a parse chooses the tokens, then one encoder writes header, literal area and bit
// stream into the block, in the working memory the thread keeps for its packs. The greedy parse
// finds its matches in prefix buckets while that is cheap, the optimal parse in the match index.
#include "codec/BitWriter.h"
#include "codec/BlockFields.h"
#include "codec/ByteCount.h"
#include "codec/MatchIndex.h"
#include "codec/OptimalParse.h"
#include "codec/PrefixBuckets.h"
#include "codec/ScratchMemory.h"
#include "codec/Tokens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace LZSS {

namespace {

std::string OverLimit(const std::string& what, std::uint64_t actual, std::uint64_t limit) {
    return what + " of " + ByteCount(actual) + " is over the block limit of " + ByteCount(limit) +
           " by " + std::to_string(actual - limit);
}

// Room for the most tokens a block has.
class TokenRoom {
public:
    TokenRoom() : memory_(Count * sizeof(Token)) {}
    std::span<Token> Tokens() const { return {reinterpret_cast<Token*>(memory_.Data()), Count}; }

private:
    static constexpr std::size_t Count = MostTokens(MaxUnpackedSize);
    ScratchMemory memory_;
};

// The memory of a thread's packs, claimed and touched by its first pack and kept until the thread
// ends, so that later packs take no memory and no page fault: two sets of prefix buckets, the
// match index's workspace, the optimal parse's and room for the most tokens a block has, about
// 6 MiB. Only the block returned is new. Nothing in it outlives a pack's use: every pack writes
// what it reads.
struct PackScratch {
    PrefixBuckets longKeys{MaxUnpackedSize};
    PrefixBuckets shortKeys{MaxUnpackedSize};
    MatchIndex::Workspace index{MaxUnpackedSize};
    OptimalParser parser{MaxUnpackedSize};
    TokenRoom tokens;
};

PackScratch& ThreadScratch() {
    thread_local PackScratch scratch;
    return scratch;
}

// The greedy parse's matches of at least MinMatchLength bytes: the prefix buckets' while they
// stay cheap, the match index's from the position where they stop being so. Both are the
// exhaustive scan's answers, so where the hand-over falls changes nothing in the block.
//
// Over a small alphabet (2 to 16 distinct bytes) three-byte prefixes recur everywhere, so a
// second set of buckets by a long prefix is tried first: it settles every position whose match is
// at least that long among few candidates, and the short prefix is left the shorter matches. The
// long prefix is three quarters of the length at which random strings over the alphabet stop
// recurring in the block (12 bytes for two symbols), and never under 5. Over more symbols, or
// one, sorting a second set costs more than it saves.
//
// Building the index costs about what the buckets spend trying 30 earlier positions for every
// byte of the input (4 ms against 2 ns a position tried, on 64 KiB of executable code); they are
// left once they have tried more than 16 for each byte covered so far, plus 16384. Data whose
// prefixes recur a few times never gets there; data where they recur everywhere gets there within
// its first few KiB, and loses little.
class GreedyMatches {
public:
    GreedyMatches(std::span<const std::uint8_t> data, PackScratch& scratch)
        : data_(data), scratch_(scratch), longKey_(LongKeyLength(data)) {
        if (longKey_ > 0) {
            scratch_.longKeys.Fill(data, longKey_);
        }
        scratch_.shortKeys.Fill(data, MinMatchLength);
    }

    MatchCandidate At(std::uint32_t p) {
        if (!index_) {
            if (Looked() <= std::uint64_t{16} * p + 16384) {
                if (longKey_ > 0) {
                    const MatchCandidate found = scratch_.longKeys.LongestAt(p);
                    if (found.length >= longKey_) {
                        return found;
                    }
                }
                // No match reaches the long key here, so the short one stops at a match one
                // byte shorter.
                return longKey_ > 0 ? scratch_.shortKeys.LongestAt(p, longKey_ - 1)
                                    : scratch_.shortKeys.LongestAt(p);
            }
            index_.emplace(data_, scratch_.index);
        }
        const MatchCandidate longest = index_->LongestAt(p);
        return longest.length >= MinMatchLength ? longest : MatchCandidate{};
    }

private:
    // The long prefix's length, or 0 when the data does not need one.
    static std::uint32_t LongKeyLength(std::span<const std::uint8_t> data) {
        std::array<bool, 256> seen{};
        for (const std::uint8_t byte : data) {
            seen[byte] = true;
        }
        const auto symbols = static_cast<double>(std::count(seen.begin(), seen.end(), true));
        if (symbols < 2 || symbols > 16) {
            return 0;
        }
        const double recurring =
            std::log2(static_cast<double>(data.size()) + 1) / std::log2(symbols);
        return std::clamp(static_cast<std::uint32_t>(std::ceil(0.75 * recurring)), 5u,
                          PrefixBuckets::MaxKeyLength);
    }

    std::uint64_t Looked() const {
        return (longKey_ > 0 ? scratch_.longKeys.Looked() : 0) + scratch_.shortKeys.Looked();
    }

    std::span<const std::uint8_t> data_;
    PackScratch& scratch_;
    std::uint32_t longKey_;
    std::optional<MatchIndex> index_;
};

// A match is taken as soon as one of at least MinMatchLength bytes starts, at the length found;
// a literal run lasts until a match begins or the data ends. These are the answers
// TLZ::FindMatch's scan gives at every position.
std::span<const Token> GreedyParse(GreedyMatches& matches, std::uint32_t size,
                                   std::span<Token> room) {
    std::size_t count = 0;
    const auto append = [&](const Token& token) {
        room[count++] = token;
    };
    std::uint32_t position = 0;
    bool afterMatch = false;
    while (position < size) {
        MatchCandidate match = matches.At(position);
        if (match.length == 0) {
            std::uint32_t run = 0;
            while (position < size && match.length == 0) {
                ++run;
                match = matches.At(++position);
            }
            append(Token::LiteralRun(run));
        } else if (!afterMatch) {
            append(Token::LiteralRun(0));  // a block starts with a literal run
        }
        if (position < size) {
            append(Token::Match(match.offset, match.length));
            position += match.length;
            afterMatch = true;
        }
    }
    if (count == 0) {
        append(Token::LiteralRun(0));
    }
    return room.first(count);
}

// What a block of the tokens holds besides its header: literal bytes and bit-stream bits.
struct BodySize {
    std::uint32_t literals = 0;
    std::uint64_t streamBits = 0;
};

BodySize MeasureBody(std::span<const Token> tokens) {
    BodySize size;
    std::uint32_t position = 0;
    bool afterMatch = false;
    for (const Token& token : tokens) {
        size.streamBits += afterMatch ? 1 : 0;  // the flag between a match and what follows
        if (token.IsMatch()) {
            size.streamBits += Bits::OffsetWidth(position) + Bits::GammaOf(token.length - 2).length;
        } else {
            size.literals += token.length;
            size.streamBits += Bits::GammaOf(token.length).length;
        }
        position += token.length;
        afterMatch = token.IsMatch();
    }
    return size;
}

// The block is measured first, so that it is written once, in place: header, literal area and
// bit stream.
ByteArray Encode(std::span<const std::uint8_t> data, std::span<const Token> tokens,
                 const BlockLayout& layout) {
    const BodySize body = MeasureBody(tokens);
    if (body.literals > MaxLiteralCount) {
        throw LimitError(OverLimit("A literal area", body.literals, MaxLiteralCount));
    }
    const std::uint32_t headerLength = Bits::HeaderLength(layout.noSizeHeader);
    const std::uint64_t packedLength = headerLength + body.literals + (body.streamBits + 7) / 8;
    if (packedLength > MaxPackedLength) {
        throw LimitError(OverLimit("A packed block", packedLength, MaxPackedLength));
    }

    ByteArray block(packedLength + Bits::StreamWriter::Slack);
    std::uint8_t* field = block.data();
    if (!layout.noSizeHeader) {
        Bits::StoreField(field, static_cast<std::uint32_t>(data.size()), layout.bigEndian);
        field += 2;
    }
    Bits::StoreField(field, body.literals + 2, layout.bigEndian);
    std::uint8_t* literals = block.data() + headerLength;
    Bits::StreamWriter bits(literals + body.literals);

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
            literals = std::copy_n(data.data() + position, token.length, literals);
            bits.WriteGamma(token.length);
        }
        position += token.length;
        afterMatch = token.IsMatch();
    }
    bits.Flush();
    block.resize(packedLength);
    return block;
}

}  // namespace

ByteArray Pack(std::span<const std::uint8_t> data, const BlockLayout& layout, Parse parse) {
    if (data.size() > MaxUnpackedSize) {
        throw LimitError(OverLimit("An input", data.size(), MaxUnpackedSize));
    }
    PackScratch& scratch = ThreadScratch();
    const std::span<Token> room = scratch.tokens.Tokens();
    if (parse == Parse::Greedy) {
        GreedyMatches matches(data, scratch);
        return Encode(data, GreedyParse(matches, static_cast<std::uint32_t>(data.size()), room),
                      layout);
    }
    const MatchIndex index(data, scratch.index, MatchIndex::Start::Any);
    return Encode(data, scratch.parser.Parse(data, index, room), layout);
}

}  // namespace LZSS
