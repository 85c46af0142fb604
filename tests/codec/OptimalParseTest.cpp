// If this fails, CompressBest writes a block longer than the shortest valid one, a block that does not unpack to its input, or one longer than Compress's.
#include "codec/MatchIndex.h"
#include "codec/OptimalParse.h"
#include "korvane/LZSS.h"
#include "korvane/TLZ.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using LZSS::ByteArray;
using LZSS::MatchIndex;
using LZSS::Token;
using LZSS::TokenList;

using Bits = std::int64_t;

// The bits each token takes in the block, counted from the format's rules alone: a gamma code
// of v has 2 * (bit_width(v) - 1) + 1 bits (one for 0), an offset at p has bit_width(p) bits.
Bits GammaBits(std::uint32_t v) { return v <= 1 ? 1 : 2 * (std::bit_width(v) - 1) + 1; }
Bits OffsetBits(std::uint32_t p) { return std::bit_width(p); }
Bits RunBits(std::uint32_t r, bool afterMatch) { return afterMatch + 8 * Bits{r} + GammaBits(r); }
Bits MatchBits(std::uint32_t p, std::uint32_t l, bool afterMatch) {
    return afterMatch + OffsetBits(p) + GammaBits(l - 2);
}

// Literal bytes and bit-stream bits of a token sequence, apart.
struct Size {
    Bits literalBytes = 0;
    Bits streamBits = 0;
    Bits Total() const { return 8 * literalBytes + streamBits; }
};

Size SizeOf(const TokenList& tokens) {
    Size size;
    bool afterMatch = false;
    std::uint32_t p = 0;
    for (const Token& token : tokens) {
        if (token.IsMatch()) {
            size.streamBits += MatchBits(p, token.length, afterMatch);
        } else {
            size.literalBytes += token.length;
            size.streamBits += RunBits(token.length, afterMatch) - 8 * Bits{token.length};
        }
        p += token.length;
        afterMatch = token.IsMatch();
    }
    return size;
}

// The sequence follows the grammar, covers the data exactly, and every match copies what is there.
::testing::AssertionResult IsValidParse(const ByteArray& data, const TokenList& tokens) {
    if (tokens.empty() || tokens.front().IsMatch()) {
        return ::testing::AssertionFailure() << "the first token is not a literal run";
    }
    if (!data.empty() && tokens.front().length == 0) {
        return ::testing::AssertionFailure() << "an empty first run for non-empty data";
    }
    std::uint32_t p = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (i > 0 && !token.IsMatch() && !tokens[i - 1].IsMatch()) {
            return ::testing::AssertionFailure() << "two literal runs in a row at " << p;
        }
        if (p + token.length > data.size()) {
            return ::testing::AssertionFailure() << "token " << i << " runs past the end";
        }
        if (token.IsMatch()) {
            if (token.length < 3 || token.offset >= p) {
                return ::testing::AssertionFailure()
                       << "match of " << token.length << " from " << token.offset << " at " << p;
            }
            for (std::uint32_t j = 0; j < token.length; ++j) {
                if (data[token.offset + j] != data[p + j]) {
                    return ::testing::AssertionFailure()
                           << "the match at " << p << " copies other bytes";
                }
            }
        }
        p += token.length;
    }
    if (p != data.size()) {
        return ::testing::AssertionFailure() << "the tokens cover " << p << " of " << data.size();
    }
    return ::testing::AssertionSuccess();
}

// The longest earlier match at every position, by comparing every earlier start.
std::vector<std::uint32_t> LongestByComparison(const ByteArray& data) {
    std::vector<std::uint32_t> longest(data.size() + 1, 0);
    for (std::uint32_t p = 0; p < data.size(); ++p) {
        for (std::uint32_t i = 0; i < p; ++i) {
            std::uint32_t l = 0;
            while (p + l < data.size() && data[i + l] == data[p + l])
                ++l;
            longest[p] = std::max(longest[p], l);
        }
    }
    return longest;
}

// The fewest bits of any valid token sequence, by trying every one of them.
class EveryParse {
public:
    explicit EveryParse(const ByteArray& data)
        : n_(static_cast<std::uint32_t>(data.size())), longest_(LongestByComparison(data)) {}

    Bits Fewest() const { return n_ == 0 ? RunBits(0, false) : From(0, State::Start); }

private:
    enum class State { Start, AfterRun, AfterMatch };

    Bits From(std::uint32_t p, State state) const {
        if (p == n_) {
            return 0;
        }
        const bool afterMatch = state == State::AfterMatch;
        Bits best = Impossible;
        const auto consider = [&best](Bits token, Bits rest) {
            if (rest != Impossible)
                best = std::min(best, token + rest);
        };
        if (state != State::AfterRun) {
            for (std::uint32_t r = 1; p + r <= n_; ++r) {
                consider(RunBits(r, afterMatch), From(p + r, State::AfterRun));
            }
        }
        if (state != State::Start) {
            for (std::uint32_t l = 3; l <= longest_[p]; ++l) {
                consider(MatchBits(p, l, afterMatch), From(p + l, State::AfterMatch));
            }
        }
        return best;
    }

    // After a literal run with no match possible next, the data cannot be finished.
    static constexpr Bits Impossible = std::numeric_limits<Bits>::max();

    std::uint32_t n_;
    std::vector<std::uint32_t> longest_;
};

ByteArray StringOver(std::uint32_t alphabet, std::uint32_t length, std::uint32_t number) {
    ByteArray data(length);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>('a' + number % alphabet);
        number /= alphabet;
    }
    return data;
}

TokenList Parse(const ByteArray& data) {
    const MatchIndex index(data);
    return LZSS::OptimalParse(data, index);
}

TEST(OptimalParse, FewestBitsOfEveryParseOfAllShortStrings) {
    struct Family {
        std::uint32_t alphabet;
        std::uint32_t longestString;
    };
    for (const Family family : {Family{2, 11}, Family{3, 8}}) {
        std::uint32_t count = 1;
        for (std::uint32_t length = 0; length <= family.longestString;
             ++length, count *= family.alphabet) {
            for (std::uint32_t number = 0; number < count; ++number) {
                const ByteArray data = StringOver(family.alphabet, length, number);
                const TokenList tokens = Parse(data);
                const std::string text(data.begin(), data.end());
                ASSERT_TRUE(IsValidParse(data, tokens)) << text;
                ASSERT_EQ(SizeOf(tokens).Total(), EveryParse(data).Fewest()) << text;
            }
        }
    }
}

// The fewest bits by relaxing every edge of the parse graph, one length at a time: quadratic,
// but it reaches the long runs and matches (high cost classes) that short strings cannot.
Bits FewestByEveryEdge(const ByteArray& data, const MatchIndex& index) {
    const auto n = static_cast<std::uint32_t>(data.size());
    constexpr Bits none = std::numeric_limits<Bits>::max() / 2;
    std::vector<Bits> afterRun(n + 1, none);
    std::vector<Bits> afterMatch(n + 1, none);
    for (std::uint32_t p = 0; p < n; ++p) {
        // A flag bit before each token that follows a match; the first run has none.
        const Bits beforeRun = p == 0 ? 0 : afterMatch[p] + 1;
        for (std::uint32_t r = 1; p + r <= n && beforeRun < none; ++r) {
            afterRun[p + r] = std::min(afterRun[p + r], beforeRun + RunBits(r, false));
        }
        const Bits beforeMatch = std::min(afterRun[p], afterMatch[p] + 1);
        for (std::uint32_t l = 3; l <= index.LongestAt(p).length && beforeMatch < none; ++l) {
            afterMatch[p + l] = std::min(afterMatch[p + l], beforeMatch + MatchBits(p, l, false));
        }
    }
    return n == 0 ? RunBits(0, false) : std::min(afterRun[n], afterMatch[n]);
}

TEST(OptimalParse, FewestBitsOfEveryEdgeOnLongerInputs) {
    std::vector<std::pair<std::string, ByteArray>> inputs;
    for (const Samples::Shape shape : Samples::AllShapes) {
        inputs.emplace_back(Samples::Name(shape), Samples::Make(shape, 2500, 4));
    }
    ByteArray longRun(3000, 'a');
    longRun[1500] = 'b';
    inputs.emplace_back("long_run_with_one_break", longRun);
    ByteArray farRepeat = Samples::Make(Samples::Shape::Random, 1200, 5);
    farRepeat.insert(farRepeat.end(), farRepeat.begin() + 10, farRepeat.begin() + 1100);
    inputs.emplace_back("random_then_1090_byte_repeat", farRepeat);

    for (const auto& [name, data] : inputs) {
        SCOPED_TRACE(name);
        const MatchIndex index(data);
        const TokenList tokens = LZSS::OptimalParse(data, index);
        ASSERT_TRUE(IsValidParse(data, tokens));
        EXPECT_EQ(SizeOf(tokens).Total(), FewestByEveryEdge(data, index));
    }
}

std::uint32_t CompressWith(bool best, ByteArray& data, ByteArray& packed, bool noSizeHeader) {
    LZSS::TLZ codec;
    const auto size = static_cast<std::uint32_t>(data.size());
    return best ? codec.CompressBest(data, packed, size, noSizeHeader, true)
                : codec.Compress(data, packed, size, noSizeHeader, true);
}

// The block CompressBest writes: the parse's literal bytes and bit-stream bits to the byte, it
// unpacks to the input, and it is never longer than the greedy packer's.
TEST(CompressBest, WritesTheParseAsAValidBlockNoLongerThanCompress) {
    struct Input {
        Samples::Shape shape;
        std::size_t size;
    };
    std::vector<Input> inputs;
    for (const Samples::Shape shape : Samples::AllShapes) {
        for (const std::size_t size : {0, 1, 3, 64, 4096}) {
            inputs.push_back({shape, size});
        }
        // The largest block, but random data needs more than the literal area holds.
        inputs.push_back({shape, shape == Samples::Shape::Random ? 60000 : LZSS::MaxUnpackedSize});
    }
    for (const Input& input : inputs) {
        for (const bool noSizeHeader : {false, true}) {
            SCOPED_TRACE(std::string(Samples::Name(input.shape)) + " of " +
                         std::to_string(input.size) +
                         (noSizeHeader ? " without size" : " with size"));
            ByteArray data = Samples::Make(input.shape, input.size, 6);
            ByteArray best;
            ByteArray greedy;
            const std::uint32_t bestLength = CompressWith(true, data, best, noSizeHeader);
            const std::uint32_t greedyLength = CompressWith(false, data, greedy, noSizeHeader);
            ASSERT_EQ(bestLength, best.size());
            EXPECT_LE(bestLength, greedyLength);

            const Size size = SizeOf(Parse(data));
            const std::uint32_t header =
                noSizeHeader ? LZSS::NoSizeHeaderLength : LZSS::SizeHeaderLength;
            const std::uint32_t streamOffset = best[header - 2] << 8 | best[header - 1];
            EXPECT_EQ(streamOffset - 2, size.literalBytes);
            EXPECT_EQ(bestLength - header - size.literalBytes, (size.streamBits + 7) / 8);

            ByteArray unpacked(noSizeHeader ? data.size() : LZSS::MaxUnpackedSize);
            LZSS::TLZ reader;
            reader.Decompress(best, unpacked, noSizeHeader, true);
            unpacked.resize(data.size());
            EXPECT_EQ(unpacked, data);
        }
    }
}

}  // namespace
