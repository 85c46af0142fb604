/*
 * Looks up a variant by its two flags and packs data in a variant's layout.
 */
#include "tests/support/Variants.h"

namespace TestSupport {

const Variant& Variant::Of(bool noSizeHeader, bool bigEndian) {
    // Depends on the order of AllVariants: no size header and little-endian gives 2 + 1 = 3,
    // "noSizeLittle".
    return AllVariants[(noSizeHeader ? 2 : 0) + (bigEndian ? 0 : 1)];
}

LZSS::ByteArray Pack(std::span<const std::uint8_t> data, const Variant& variant,
                     LZSS::Parse parse) {
    return LZSS::Pack(data, variant.Layout(), parse);
}

}  // namespace TestSupport
