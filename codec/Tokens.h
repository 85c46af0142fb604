// The token sequence a parse chooses, before it is written as a bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace LZSS {

// A literal run of Length bytes (taken in order from the data), or a match copying Length bytes
// from the absolute position Offset. A valid sequence starts with a literal run, never has two
// literal runs in a row, and covers the data exactly; an empty input is one literal run of 0.
struct Token {
    enum class Kind : std::uint8_t { LiteralRun, Match };
    Kind kind;
    std::uint32_t length;
    std::uint32_t offset;  // matches only

    static Token LiteralRun(std::uint32_t length) { return {Kind::LiteralRun, length, 0}; }
    static Token Match(std::uint32_t offset, std::uint32_t length) {
        return {Kind::Match, length, offset};
    }
    bool IsMatch() const { return kind == Kind::Match; }
    bool operator==(const Token&) const = default;
};

using TokenList = std::vector<Token>;

// The most tokens a parse of size bytes writes: each covers a byte at least, but for a first
// literal run that may be empty.
constexpr std::size_t MostTokens(std::size_t size) noexcept { return size + 1; }

}  // namespace LZSS
