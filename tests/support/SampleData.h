// Deterministic generated inputs of the shapes that matter to the packer, shared by the tests and
// the benchmarks. The same shape, size and seed give the same bytes on every machine and build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

namespace Samples {

enum class Shape : std::uint8_t {
    Text,   // words from a small built-in list, spaces, punctuation, line breaks
    Code,   // instruction-like byte patterns; routines recur, some with other operands
    Tiles,  // 8x8 tile graphics, 4 bits a pixel, rows shared among tiles, whole tiles repeated
    Runs,   // runs of one byte value, from 1 to a few hundred bytes long
    ShortPeriods,   // stretches repeating a pattern of 1 to 8 bytes, with the odd changed byte
    SmallAlphabet,  // uniform random over 4 byte values
    Random,         // uniform random bytes: incompressible
    FarRepeats,     // random bytes in which long stretches recur far from where they first appeared
    Font,           // 8x8 glyph bitmaps, 1 bit a pixel, plain and with bold and shifted variants
};

inline constexpr std::array AllShapes{Shape::Text,   Shape::Code,         Shape::Tiles,
                                      Shape::Runs,   Shape::ShortPeriods, Shape::SmallAlphabet,
                                      Shape::Random, Shape::FarRepeats,   Shape::Font};

// A short lower-case name for reports and test traces ("text", "short_periods", ...).
std::string_view Name(Shape shape);
// GoogleTest prints a parameter of this type as its name.
inline void PrintTo(Shape shape, std::ostream* os) { *os << Name(shape); }

// size bytes of the given shape; different seeds give different data of the same shape.
std::vector<std::uint8_t> Make(Shape shape, std::size_t size, std::uint32_t seed);

// size bytes as the parts of a data image that hold no block look: noise, zeros and text in
// turn, 64 KiB each, the noise and the text of their seeds.
std::vector<std::uint8_t> ImageBackground(std::size_t size, std::uint32_t noiseSeed = 1,
                                          std::uint32_t textSeed = 2);

// The first length bytes (at most 65536) of a de Bruijn sequence of order 2 over all byte
// values: no two-byte pair repeats, so nothing matches and the whole input packs into one
// literal run. 65528 of them give the longest block with a size header, 65536 bytes.
std::vector<std::uint8_t> WithoutRepeats(std::size_t length);

}  // namespace Samples
