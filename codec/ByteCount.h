// How a number of bytes is worded in every message: "1 byte", "N bytes". The codec's messages use
// it, and the commands' sentences (commands/Sentences.*) take it from here.
#pragma once

#include <cstdint>
#include <string>

namespace LZSS {

inline std::string ByteCount(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace LZSS
