// TLZ::FindMatch and SameBytes.
#include "korvane/TLZ.h"

#include <cstring>

namespace LZSS {

bool TLZ::SameBytes(std::uint32_t a, std::uint32_t b, std::uint32_t count) const {
    return std::memcmp(Unpacked->data() + a, Unpacked->data() + b, count) == 0;
}

bool TLZ::FindMatch() {
    MatchLength = 1;
    // Every earlier start in increasing order. The length tried only grows, so a later start
    // replaces the best so far only when it matches at least one byte more: the result is the
    // longest match, and the lowest start among equally long ones.
    const std::uint32_t p = Position;
    std::uint32_t tried = MinMatchLength;
    for (std::uint32_t i = 0; i < p; ++i) {
        while (p + tried <= UnpackedSize && SameBytes(i, p, tried)) {
            MatchLength = tried;
            MatchOffset = i;
            ++tried;
        }
    }
    return MatchLength >= MinMatchLength;
}

}  // namespace LZSS
