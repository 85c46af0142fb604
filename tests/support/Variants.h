// The four block variants and the one way the tests pack a block, shared by every test that needs
// them.
#pragma once

#include "korvane/LZSS.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <span>

namespace TestSupport {

struct Variant {
    const char* name;
    bool noSizeHeader;
    bool bigEndian;

    // The layout to read a block of this variant with; unpackedSize counts for blocks without a
    // size header only.
    LZSS::BlockLayout Layout(std::uint32_t unpackedSize = 0) const {
        return {noSizeHeader, bigEndian, noSizeHeader ? unpackedSize : 0};
    }
    // The variant with these two choices.
    static const Variant& Of(bool noSizeHeader, bool bigEndian);
};

inline constexpr std::array<Variant, 4> AllVariants{{
    {"withSizeBig", false, true},
    {"withSizeLittle", false, false},
    {"noSizeBig", true, true},
    {"noSizeLittle", true, false},
}};
inline constexpr const Variant& WithSizeBig = AllVariants[0];
inline constexpr const Variant& NoSizeBig = AllVariants[2];

// GoogleTest prints a parameter of this type as its name.
inline void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

// data packed whole into a block of the variant.
LZSS::ByteArray Pack(std::span<const std::uint8_t> data, const Variant& variant = WithSizeBig,
                     LZSS::Parse parse = LZSS::Parse::Greedy);

}  // namespace TestSupport
